/*
 * Copies settings, templates and calibration between database rows and plain structs, and keeps
 * the settings in use in mutex-guarded snapshots. For the wide records, a table of column-to-field
 * links drives both directions, so a column added to a table is both loaded and saved. Loads run
 * from row to local copy to snapshot, and the copy is published only if the read succeeded. Saves
 * run the other way round, database first and snapshot second, so a failed store leaves the
 * running settings unchanged. The key/value settings follow the same order on saving, but loading
 * them falls back to a default per key. The start-up loads have to run before readers use the
 * snapshots, which begin as zeroes.
 */
#include "records/iface_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/escaped_text.h"
#include "base/log.h"
#include "base/saturate.h"
#include "storage/sqlite_db.h"

SharedSnapshot<set_system_data> set_system;
SharedSnapshot<set_backend_data> set_backend;
SharedSnapshot<set_system_mchg_data> set_system_mchg;

namespace {

constexpr int kSettingsRow = 1;

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

// The conversions between a stored column and its snapshot field: integers take the value
// (widened on reading, cut to the column's low bits on writing), a float column reads as an
// unsigned number truncated toward zero, and a text is cut to 31 bytes and a NUL.
template <class To, class From>
void assign(To& to, const From& from) {
    // Converting a float that is negative or too large to an unsigned type with a plain cast is
    // undefined in C++, so this pairing goes through saturate_cast. The test is made at compile
    // time on the field types, and the other pairings use static_cast: an integer 70000 put into a
    // uint16_t becomes 4464.
    if constexpr (std::is_floating_point<From>::value && std::is_unsigned<To>::value)
        to = saturate_cast<To>(from);
    else
        to = static_cast<To>(from);
}
template <size_t N>
void assign(char (&to)[N], const std::string& from) {
    // One byte is reserved for the NUL: a 40-byte text going into a char[32] keeps its first 31
    // bytes.
    const size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    // Bytes behind the NUL keep their earlier content, so two equal texts may still differ as raw
    // memory.
    to[n] = '\0';
}
template <size_t N>
void assign(std::string& to, const char (&from)[N]) {
    to = field_text(from);
}

// One column of a record and the snapshot field it maps to.
template <class Rec, class Snap>
struct FieldLink {
    std::function<void(const Rec&, Snap&)> read;
    std::function<void(const Snap&, Rec&)> write;
};

// Pairs a column with a field through member pointers. The types of the two members select the
// assign overload for each direction, so a char array field facing a string column needs no
// special entry in the tables.
template <class Rec, class Snap, class A, class B>
FieldLink<Rec, Snap> link(A Rec::*column, B Snap::*field) {
    // The member pointers are captured by value because the lambdas live on in the static tables
    // long after this call has returned.
    return {[=](const Rec& r, Snap& s) { assign(s.*field, r.*column); },
            [=](const Snap& s, Rec& r) { assign(r.*column, s.*field); }};
}

// Fields without a link are left as the caller had them, which is why the read functions set id,
// and where needed data_id, themselves.
template <class Rec, class Snap>
void read_links(const std::vector<FieldLink<Rec, Snap>>& links, const Rec& r, Snap& s) {
    for (const auto& l : links) l.read(r, s);
}
// Columns without a link keep what the record held before the call, so the update functions fill
// in the key columns first.
template <class Rec, class Snap>
void write_links(const std::vector<FieldLink<Rec, Snap>>& links, const Snap& s, Rec& r) {
    for (const auto& l : links) l.write(s, r);
}

// Needs the same member name on both sides; a name missing from either struct stops the build.
#define LINK(Rec, Snap, f) link(&Rec::f, &Snap::f)

// Every settings column but id and the event time, which the snapshot does not carry.
const std::vector<FieldLink<wmb_setting, set_system_data>>& system_links() {
#define S(f) LINK(wmb_setting, set_system_data, f)
    // Built on the first call and then shared. The language makes this initialization happen once
    // even if several threads arrive together. The order of entries has no effect, since each link
    // names its own column and field.
    static const std::vector<FieldLink<wmb_setting, set_system_data>> links = {
        S(data_id),      S(data_save_time),   S(single_type_from), S(single_num_seq),   S(single_band),
        S(module_addr),  S(env_temp_protect), S(vol_protect),      S(cur_protect),      S(bat_num),
        S(bat_unit_num), S(set_band),         S(set_addr),         S(storage_location), S(eth_enable),
        S(eth_dhcp),     S(wifi_enable),      S(lte_enable),       S(wifi_ssid),        S(wifi_pwd),
        S(eth_ip),       S(eth_mask),         S(eth_gw),           S(bak_ip),           S(eth_port)};
#undef S
    return links;
}

// The device type and the thirty limit columns (data_id is written as 0).
const std::vector<FieldLink<wmb_backend_event, set_backend_data>>& backend_links() {
#define B(f) LINK(wmb_backend_event, set_backend_data, f)
// Pastes the set number into the five member names, so CH(2) yields the links for ch2_vol_max to
// ch2_dis_ctl. With the device type, the list comes to 1 + 6 x 5 = 31 links.
#define CH(N) B(ch##N##_vol_max), B(ch##N##_vol_min), B(ch##N##_max_chg), B(ch##N##_max_dis), B(ch##N##_dis_ctl)
    static const std::vector<FieldLink<wmb_backend_event, set_backend_data>> links = {B(dev_type), CH(1), CH(2), CH(3),
                                                                                      CH(4),       CH(5), CH(6)};
#undef CH
#undef B
    return links;
}

// The seventeen template columns (id and data_id are handled by the callers).
const std::vector<FieldLink<wmb_dsg_event, dsg_set_mode>>& dsg_links() {
#define D(f) LINK(wmb_dsg_event, dsg_set_mode, f)
    // data_id stays out because the two directions differ: the update copies it from the caller's
    // struct, while the read does not touch it.
    static const std::vector<FieldLink<wmb_dsg_event, dsg_set_mode>> links = {
        D(bat_group_id), D(bat_group_type), D(bat_size), D(dis_mode),  D(pre_val),   D(pre_cur),
        D(pre_pwr),      D(pre_res),        D(pre_time), D(pre_size),  D(bat_check), D(bat_type),
        D(bat_num),      D(bat_pd),         D(bat_low),  D(bat_to_cn), D(hour_rate)};
#undef D
    return links;
}
#undef LINK

using LimitsField = uint16_t set_backend_data::*;
// Member pointers to the five fields of one limit set, which let a set number known only at run
// time select among fields with fixed names.
struct LimitsFields {
    LimitsField vol_max, vol_min, max_chg, max_dis, dis_ctl;
};
#define LIMITS(N)                                                                                                   \
    {                                                                                                               \
        &set_backend_data::ch##N##_vol_max, &set_backend_data::ch##N##_vol_min, &set_backend_data::ch##N##_max_chg, \
            &set_backend_data::ch##N##_max_dis, &set_backend_data::ch##N##_dis_ctl                                  \
    }
// Entry 0 belongs to set 1, hence the n - 1 in both functions that index this table.
constexpr LimitsFields kLimits[6] = {LIMITS(1), LIMITS(2), LIMITS(3), LIMITS(4), LIMITS(5), LIMITS(6)};
#undef LIMITS

}  // namespace

backend_limits backend_channel(const set_backend_data& b, int n) {
    // Guards the table index. The zeroes returned include a vol_max of 0, so a number out of range
    // looks like a set that is not present.
    if (n < 1 || n > 6) return backend_limits{0, 0, 0, 0, 0};
    const LimitsFields& f = kLimits[n - 1];
    return backend_limits{b.*f.vol_max, b.*f.vol_min, b.*f.max_chg, b.*f.max_dis, b.*f.dis_ctl};
}

void set_backend_channel(set_backend_data& b, int n, const backend_limits& limits) {
    // A number out of range changes nothing and gives the caller no sign of it.
    if (n < 1 || n > 6) return;
    const LimitsFields& f = kLimits[n - 1];
    b.*f.vol_max = limits.vol_max;
    b.*f.vol_min = limits.vol_min;
    b.*f.max_chg = limits.max_chg;
    b.*f.max_dis = limits.max_dis;
    b.*f.dis_ctl = limits.dis_ctl;
}

int iface_db_read_system(set_system_data& out) {
    // Tells the two empty results apart: it stays false when the row does not exist and is set
    // when the database reported an error.
    bool failed = false;
    const auto r = db().SystemGetEvent(kSettingsRow, &failed);
    if (!r) {
        klog::error("iface_db_read_system: no settings row %d, settings kept", kSettingsRow);
        return failed ? kReadFailed : -1;
    }
    out.id = static_cast<int32_t>(r->id);
    read_links(system_links(), *r, out);
    return 0;
}

uint8_t iface_db_update_system(const set_system_data& in) {
    wmb_setting r;
    // The row is fixed, so the id in the caller's struct plays no part in where the settings are
    // stored.
    r.id = kSettingsRow;
    write_links(system_links(), in, r);
    // A true result from the data access means failure here, so 1 is the bad outcome and 0 the
    // good one. save_snapshot relies on this.
    return db().SystemUpdateEvent(r) ? 1 : 0;
}

int iface_db_read_backend(set_backend_data& out) {
    bool failed = false;
    const auto r = db().BackendGetEvent(kSettingsRow, &failed);
    if (!r) {
        klog::error("iface_db_read_backend: no backend row %d, settings kept", kSettingsRow);
        return failed ? kReadFailed : -1;
    }
    out.id = static_cast<int32_t>(r->id);
    out.data_id = static_cast<int32_t>(r->data_id);
    read_links(backend_links(), *r, out);
    return 0;
}

int iface_db_update_backend(const set_backend_data& in) {
    wmb_backend_event r;
    r.id = kSettingsRow;
    // Stored as 0 whatever data_id the caller's struct carries.
    r.data_id = 0;
    write_links(backend_links(), in, r);
    return db().BackendUpdateEvent(r) ? 1 : 0;
}

int iface_db_read_dsg_temp(int id, dsg_set_mode& out) {
    // Only the low 8 bits select the row, so an id of 257 reads template 1.
    const auto r = db().DSGGetEvent(id & 0xFF);
    if (!r) {
        klog::error("iface_db_read_dsg_temp: no discharge template %d", id & 0xFF);
        return -1;
    }
    out.id = static_cast<int32_t>(r->id);
    read_links(dsg_links(), *r, out);
    return 0;
}

bool iface_db_update_dsg_temp(uint8_t id, const dsg_set_mode& in) {
    wmb_dsg_event r;
    r.id = id;
    r.data_id = static_cast<uint32_t>(in.data_id);
    write_links(dsg_links(), in, r);
    // The data-access result goes back unchanged, without the 1 or 0 mapping of the settings
    // updates.
    return db().DSGUpdateEvent(r);
}

int iface_db_read_calibrate_param(int id, cal_kb_data& out) {
    const auto r = db().CalGetEvent(id & 0xFF);
    if (!r) {
        klog::error("iface_db_read_calibrate_param: no calibration row %d", id & 0xFF);
        return -1;
    }
    // Pointers to the numbered columns, one row per segment in the order start, end, k, b. The
    // loop below depends on that column order, and the update function uses the same layout for
    // writing.
    const float* seg[3][4] = {{&r->no1_start, &r->no1_end, &r->no1_k, &r->no1_b},
                              {&r->no2_start, &r->no2_end, &r->no2_k, &r->no2_b},
                              {&r->no3_start, &r->no3_end, &r->no3_k, &r->no3_b}};
    for (int s = 0; s < 3; ++s) {
        out.start[s] = *seg[s][0];
        out.end[s] = *seg[s][1];
        out.k[s] = *seg[s][2];
        out.b[s] = *seg[s][3];
    }
    return 0;
}

int iface_db_update_calibrate_param(uint8_t id, const cal_kb_data& in) {
    // Checked before anything is written, because id - 1 later selects the entry of the
    // calibration table.
    if (id < 1 || id > kCalRecords) {
        klog::warn("iface_db_update_calibrate_param: calibration id %d outside 1..%d", id, kCalRecords);
        return -1;
    }
    wmb_cal_event r;
    r.id = id;
    r.data_id = 0;
    float* seg[3][4] = {{&r.no1_start, &r.no1_end, &r.no1_k, &r.no1_b},
                        {&r.no2_start, &r.no2_end, &r.no2_k, &r.no2_b},
                        {&r.no3_start, &r.no3_end, &r.no3_k, &r.no3_b}};
    for (int s = 0; s < 3; ++s) {
        *seg[s][0] = in.start[s];
        *seg[s][1] = in.end[s];
        *seg[s][2] = in.k[s];
        *seg[s][3] = in.b[s];
    }
    if (db().CalUpdateEvent(r)) {
        klog::error("iface_db_update_calibrate_param: calibration %d was not stored, the one in use is kept", id);
        return 1;
    }
    // Comes after the store, so the table in use does not get values that the database failed to
    // keep. Row ids count from 1 and table entries from 0.
    cal_parm_set(id - 1, in);
    return 0;
}

int iface_db_read_multi_chg_temp(int code, multi_chg_template& out) {
    // Splits the code into its two parts. Code 10 is binary 01 010: the upper part 1 gives channel
    // 2 and the lower three bits give template 2. Masking with 0x1F limits the channel to 1..32.
    const int channel = ((code >> 3) & 0x1F) + 1;
    const int number = code & 7;
    klog::debug("iface_db_read_multi_chg_temp:read chg id:%d chl:%d tmp:%d", code, channel, number);
    const auto t = db().MultiChgGetEvent(channel, number);
    if (!t) {
        klog::error("iface_db_read_multi_chg_temp: no template %d of channel %d", number, channel);
        return -1;
    }
    out = multi_chg_template_from(*t);
    return 0;
}

// The initializers are positional and must follow the declaration order of multi_chg_template. All
// seventeen fields are uint32_t, so two swapped entries could compile unnoticed and alter the
// stored image.
multi_chg_template multi_chg_template_from(const wmb_multi_chg& t) {
    return multi_chg_template{
        t.id,       t.channel_id, t.template_no,  t.bat_group_type, t.bat_group_min_vol, t.bat_group_max_vol,
        t.bat_size, t.chg_mode,   t.equ_cha_val,  t.float_chg_val,  t.chg_cur,           t.chg_time,
        t.chg_size, t.chg_rate,   t.chg_cut_rate, t.eqf_chg_ratio,  t.first_chg_rate};
}

// Loads a record with `read` and, when that succeeds, publishes it in the snapshot.
template <class T, class Read>
static int load_snapshot(SharedSnapshot<T>& snapshot, Read read) {
    // Works on a copy, so the lock is not held during the database access. Starting from the
    // current value means that a field the read does not fill keeps its setting.
    T value = snapshot.get();
    // Both failure codes of the reads become -1 here; a caller that must tell a missing row from a
    // database error has to call the read function directly.
    if (read(value) != 0) return -1;
    snapshot.set(value);
    return 0;
}

// Stores a record with `update` and, once stored, publishes it in the snapshot; false, with
// the snapshot as it was, when the store failed.
template <class T, class Update>
static bool save_snapshot(SharedSnapshot<T>& snapshot, const T& in, Update update, const char* what) {
    // The update must return 0 for success, as the system and backend updates do.
    if (update(in) != 0) {
        klog::error("%s: the settings were not stored, the settings in use are kept", what);
        return false;
    }
    snapshot.set(in);
    return true;
}

int iface_db_load_system() { return load_snapshot(set_system, iface_db_read_system); }

bool iface_save_system(const set_system_data& in) {
    return save_snapshot(set_system, in, iface_db_update_system, "iface_save_system");
}
bool iface_save_backend(const set_backend_data& in) {
    return save_snapshot(set_backend, in, iface_db_update_backend, "iface_save_backend");
}
int iface_db_load_backend() { return load_snapshot(set_backend, iface_db_read_backend); }

namespace {

// The attempts follow one another without a pause.
constexpr int kKvReadAttempts = 4;

// An unsigned decimal text that starts with a digit; false for anything else.
bool decimal(const std::string& text, unsigned long& value) {
    // The first-digit test is stricter than config_number alone, which would accept " 5" and "+5".
    return !text.empty() && text[0] >= '0' && text[0] <= '9' && config_number(text, value);
}

// The stored text of a setting, or its default: an empty one is replaced and stored, one
// that cannot be read (tried a few times: the host may be writing its database) is not.
// False when it could not be read.
bool kv_text(const kv_setting& s, std::string& text) {
    for (int attempt = 0; attempt < kKvReadAttempts; ++attempt) {
        // A failed read only uses up an attempt; the default is taken once all four have failed.
        if (!db().ConfigReadKey(s.key, text)) continue;
        if (text.empty()) {
            klog::error("%s is empty", s.key);
            text = s.default_text;
            db().ConfigSetKey(s.key, text);
        }
        klog::info("%s:%s", s.key, escaped_text(text));
        // Also reached when an empty value was replaced by its default, so the caller counts that
        // case as read.
        return true;
    }
    // A database error is no missing value: the default serves until the next start, and
    // the stored value is not overwritten.
    klog::error("%s could not be read, %s taken", s.key, s.default_text);
    text = s.default_text;
    return false;
}

}  // namespace

// Entries are positional: key, field, default text, kind, min, max. The array length is fixed by
// kKvSettings, which must change together with the list: an entry too few would leave a null key
// for the strcmp in kv_setting_of.
const kv_setting kv_settings[kKvSettings] = {
    {config_key::kBeepState, &set_system_mchg_data::beep_state, "0", KvKind::buzzer, 0, 0},
    {config_key::kChg1CurProt, &set_system_mchg_data::chg1_cur_prot, "40", KvKind::number, 0, 999},
    {config_key::kChg2CurProt, &set_system_mchg_data::chg2_cur_prot, "40", KvKind::number, 0, 999},
    {config_key::kChg3CurProt, &set_system_mchg_data::chg3_cur_prot, "70", KvKind::number, 0, 9999},
    {config_key::kTempCompSwitch, &set_system_mchg_data::temp_comp_switch, "0", KvKind::toggle, 0, 0},
    {config_key::kTempBatNum, &set_system_mchg_data::temp_bat_num, "0", KvKind::number, 1, 1000},
    {config_key::kTempBatType, &set_system_mchg_data::temp_bat_type, "0", KvKind::number, 0, 3},
    {config_key::kScrollSwitch, &set_system_mchg_data::scroll_switch, "0", KvKind::toggle, 0, 0},
    {config_key::kScrollTime, &set_system_mchg_data::scroll_time, "5", KvKind::number, 3, 300},
};

// The pointer refers to the static table, so it stays valid for the whole run and is not the
// caller's to free.
const kv_setting* kv_setting_of(const char* key) {
    for (const kv_setting& s : kv_settings)
        if (std::strcmp(s.key, key) == 0) return &s;
    return nullptr;
}

int iface_db_load_system_mchg() {
    set_system_mchg_data values = set_system_mchg.get();
    int result = 0;
    for (const kv_setting& s : kv_settings) {
        std::string text;
        // No early exit: text now holds the default, which goes through the same conversion below,
        // and the remaining keys are still loaded.
        if (!kv_text(s, text)) result = -1;
        unsigned long v = 0;
        if (s.kind == KvKind::buzzer) {
            // This kind has no invalid text, so nothing is written back: "1" is on, and "0" or
            // "abc" is off.
            v = text == "1" ? 1 : 0;
        } else if (!decimal(text, v)) {
            // A value that is no number is replaced like an empty one.
            klog::error("%s:%s is not a number, %s taken", s.key, escaped_text(text), s.default_text);
            db().ConfigSetKey(s.key, s.default_text);
            // The failed conversion left v at 0, so the default has to be parsed to obtain its
            // number.
            decimal(s.default_text, v);
            result = -1;
        }
        // For example, a stored 65541 becomes 5. min and max are not applied when loading.
        values.*s.field = static_cast<uint16_t>(v);  // stored numbers beyond 16 bits keep their low bits
    }
    // Published once after the loop, so readers see either the old set or the complete new one.
    set_system_mchg.set(values);
    return result;
}

bool iface_save_system_mchg(const kv_setting& s, uint16_t value) {
    const std::string text = s.kind == KvKind::number ? std::to_string(value) : value == 1 ? "1" : "0";
    if (!db().ConfigSetKey(s.key, text)) {
        klog::error("%s:%s not stored, %s kept", s.key, text, std::to_string(set_system_mchg.get().*s.field));
        return false;
    }
    // Changes the one field under the lock instead of writing back a whole copy, so an update of
    // another key made at the same time is not lost.
    set_system_mchg.edit([&](set_system_mchg_data& d) { d.*s.field = value; });
    return true;
}

int iface_db_load_calibration() {
    int result = 0;
    for (int id = 1; id <= kCalRecords; ++id) {
        // Starts from the entry in use. If the row cannot be read, the loop moves on without
        // writing, so that entry stays in effect while the other rows still load.
        cal_kb_data r = cal_parm_get(id - 1);
        if (iface_db_read_calibrate_param(id, r) != 0) {
            result = -1;
            continue;
        }
        cal_parm_set(id - 1, r);
        for (int s = 0; s < 3; ++s)
            klog::info("Segment %d: k = %.3f, b = %.3f Start:%.3f End:%.3f", id - 1, r.k[s], r.b[s], r.start[s],
                       r.end[s]);
    }
    return result;
}

bool config_number(const std::string& text, unsigned long& value) {
    // strtoul sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // Refuses, in turn, overflow, text without digits, and trailing characters such as the "a" in
    // "12a". The last test is needed because strtoul accepts "-1" and returns it wrapped to a huge
    // positive number.
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') return false;
    value = v;
    return true;
}

// This and the cell count below are constants; neither the database nor a snapshot is consulted.
int iface_get_battery_data_id() { return 0; }
int iface_get_battery_number() { return 24; }
