// The display bridge to the databases: the settings snapshots that the pages edit and the
// other threads read, and their conversion to and from the stored records.
//
// A read fills the caller's record and returns 0; when the row is missing it leaves the
// record as it was, logs at error and returns -1, and after a database error it does the
// same with kReadFailed. The snapshots shared between threads are reached only through
// their locked copy accessors.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "base/field_text.h"
#include "records/app_calibrate.h"

constexpr int kReadFailed = -2;

// System settings (row id 1 of "wmb_setting").
struct set_system_data {
    int32_t id;
    int32_t data_id;
    int32_t data_save_time;  // history save interval, s
    int32_t single_type_from;
    int32_t single_num_seq;
    int32_t single_band;
    int32_t module_addr;
    int32_t env_temp_protect;  // protection temperature, degrees Celsius
    uint32_t vol_protect;      // protection voltage, V
    uint32_t cur_protect;      // protection current, A
    int32_t bat_num;
    int32_t bat_unit_num;
    int32_t set_band;
    int32_t set_addr;
    int32_t storage_location;  // 1: exports go to the USB disk, otherwise internal storage
    uint8_t eth_enable;
    uint8_t eth_dhcp;
    uint8_t wifi_enable;
    uint8_t lte_enable;
    char wifi_ssid[32];
    char wifi_pwd[32];  // never logged, dumped or shown
    char eth_ip[32];
    char eth_mask[32];
    char eth_gw[32];
    char bak_ip[32];
    char eth_port[32];
};

// Device type and the six channel limit sets (row id 1 of "wmb_backend_event"); on this
// cabinet set N is battery type N-1, present while its vol_max is not 0.
struct set_backend_data {
    int32_t id;
    int32_t data_id;
    uint16_t dev_type;
    uint16_t ch1_vol_max, ch1_vol_min, ch1_max_chg, ch1_max_dis, ch1_dis_ctl;
    uint16_t ch2_vol_max, ch2_vol_min, ch2_max_chg, ch2_max_dis, ch2_dis_ctl;
    uint16_t ch3_vol_max, ch3_vol_min, ch3_max_chg, ch3_max_dis, ch3_dis_ctl;
    uint16_t ch4_vol_max, ch4_vol_min, ch4_max_chg, ch4_max_dis, ch4_dis_ctl;
    uint16_t ch5_vol_max, ch5_vol_min, ch5_max_chg, ch5_max_dis, ch5_dis_ctl;
    uint16_t ch6_vol_max, ch6_vol_min, ch6_max_chg, ch6_max_dis, ch6_dis_ctl;
};

// One limit set of the backend record.
struct backend_limits {
    uint16_t vol_max, vol_min, max_chg, max_dis, dis_ctl;
};
// Set n (1..6) of a backend record; all zero for any other n.
backend_limits backend_channel(const set_backend_data& b, int n);
void set_backend_channel(set_backend_data& b, int n, const backend_limits& limits);

// The nine key/value settings, in key order.
struct set_system_mchg_data {
    uint16_t beep_state;
    uint16_t chg1_cur_prot;
    uint16_t chg2_cur_prot;
    uint16_t chg3_cur_prot;
    uint16_t temp_comp_switch;
    uint16_t temp_bat_num;
    uint16_t temp_bat_type;
    uint16_t scroll_switch;
    uint16_t scroll_time;
};

// Both stored layouts are packed, yet every field sits at its natural offset; aligning the
// whole record keeps each field access aligned too.
#pragma pack(push, 1)
// The 68-byte image of a stored charge template: run records keep it, the export reads it.
struct alignas(4) multi_chg_template {
    uint32_t id, channel_id, template_no, bat_group_type, bat_group_min_vol, bat_group_max_vol, bat_size, chg_mode,
        equ_cha_val, float_chg_val, chg_cur, chg_time, chg_size, chg_rate, chg_cut_rate, eqf_chg_ratio, first_chg_rate;
};

// A discharge template: the 32-bit columns of "wmb_dsg_event" cut to 16 bits; 44 bytes.
struct alignas(4) dsg_set_mode {
    int32_t id;
    int32_t data_id;
    uint16_t bat_group_id, bat_group_type, bat_size, dis_mode, pre_val, pre_cur, pre_pwr, pre_res, pre_time, pre_size,
        bat_check, bat_type, bat_num, bat_pd, bat_low, bat_to_cn, hour_rate;
    uint8_t reserved[2];
};
#pragma pack(pop)
static_assert(sizeof(multi_chg_template) == 68, "multi_chg_template is a stored 68-byte image");
static_assert(sizeof(dsg_set_mode) == 44, "dsg_set_mode is a stored 44-byte layout");

// A value shared between threads: readers take a copy, writers replace or edit it under
// its lock. The lock is held only for the copy or the edit.
template <class T>
class SharedSnapshot {
public:
    T get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return value_;
    }
    void set(const T& v) {
        std::lock_guard<std::mutex> guard(mutex_);
        value_ = v;
    }
    // Runs f(T&) on the value under the lock; f must not touch another snapshot.
    template <class F>
    void edit(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

extern SharedSnapshot<set_system_data> set_system;
extern SharedSnapshot<set_backend_data> set_backend;
extern SharedSnapshot<set_system_mchg_data> set_system_mchg;

// Row id 1 of the settings into / from a record (the update gives the data-access result:
// non-zero when every attempt failed).
int iface_db_read_system(set_system_data& out);
uint8_t iface_db_update_system(const set_system_data& in);
// Row id 1 of the backend record (data_id stored as 0; the update gives 1 when every attempt
// failed, as the system settings' does).
int iface_db_read_backend(set_backend_data& out);
int iface_db_update_backend(const set_backend_data& in);
// A discharge template by id (low 8 bits); the read leaves data_id as it was.
int iface_db_read_dsg_temp(int id, dsg_set_mode& out);
bool iface_db_update_dsg_temp(uint8_t id, const dsg_set_mode& in);
// Calibration row id (1..16) of entry id - 1. The update puts the record into cal_parm once
// it is stored and gives 0; 1 when every attempt failed (cal_parm kept), -1 for other ids.
int iface_db_read_calibrate_param(int id, cal_kb_data& out);
int iface_db_update_calibrate_param(uint8_t id, const cal_kb_data& in);
// A stored template by code: bits 0..2 the template number, bits 3..7 the channel id - 1.
int iface_db_read_multi_chg_temp(int code, multi_chg_template& out);
// The image of a stored template.
struct wmb_multi_chg;
multi_chg_template multi_chg_template_from(const wmb_multi_chg& t);

// Start-up loads into the shared snapshots and the calibration table; each returns 0 when
// everything was read.
int iface_db_load_system();
int iface_db_load_backend();
int iface_db_load_calibration();

// The one writer of the system settings: stores the record and, once stored, makes it the
// snapshot that every reader takes; false, with the snapshot as it was, when the store
// failed.
bool iface_save_system(const set_system_data& in);
// The same for the backend settings.
bool iface_save_backend(const set_backend_data& in);

// How the text of a key/value setting is read and written.
enum class KvKind {
    buzzer,  // on exactly when the text is "1"; an entry of 1 is stored as "1", any other as "0"
    toggle,  // read as a number; an entry of 1 is stored as "1", any other as "0"
    number,  // an unsigned decimal number, stored in decimal
};
// One key/value setting: its key, its field of set_system_mchg, the text it takes when it has
// none and, for a number, the range an entry must lie in.
struct kv_setting {
    const char* key;
    uint16_t set_system_mchg_data::*field;
    const char* default_text;
    KvKind kind;
    unsigned min, max;
};
// The nine, in key order.
constexpr int kKvSettings = 9;
extern const kv_setting kv_settings[kKvSettings];
// The setting of a key; nullptr for another key.
const kv_setting* kv_setting_of(const char* key);

// The one loader of the key/value settings, run by the plug-in's start before any channel or
// page reads them: each key's stored value into set_system_mchg (stored numbers keep their
// low 16 bits). An empty value or one that is not a number takes the default, which is
// stored; a key that cannot be read takes the default without storing it. 0 when every key
// was read.
int iface_db_load_system_mchg();
// The one writer of an entry: stores its text under the setting's key and, once stored, puts
// the entry in set_system_mchg; false, with both as they were, when it could not be stored.
bool iface_save_system_mchg(const kv_setting& s, uint16_t value);

// The text of a key/value setting as an unsigned decimal number (strtoul's reading: leading
// blanks and a '+' pass, no sign '-', nothing after the digits, no overflow); false, with
// value untouched, for anything else.
bool config_number(const std::string& text, unsigned long& value);

// The cell-monitoring module's data id and cell count.
int iface_get_battery_data_id();
int iface_get_battery_number();
