// The records of a test-result file and their byte images on the medium.
//
// A file is the 8-byte magic "ABABAABB" followed by packets: a 4-letter tag, the value's
// length (unsigned 32-bit, little-endian) and the value. Every number inside a value is
// little-endian; the images here are built and read byte by byte, so the in-memory records
// are free to keep their natural layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr char kTestFileMagic[] = "ABABAABB";
constexpr size_t kTestFileMagicSize = 8;
constexpr size_t kTlvHeaderSize = 8;  // tag and length

// A packet's tag: its four letters read as a big-endian number; the letters go to the file
// in reading order.
enum tlv_tag_e : uint32_t {
    TLV_TAG_HEAD = 0x48454144,  // "HEAD"
    TLV_TAG_SETT = 0x53455454,  // "SETT"
    TLV_TAG_PACK = 0x5041434B,  // "PACK"
    TLV_TAG_CELL = 0x43454C4C,  // "CELL"
    TLV_TAG_STAT = 0x53544154,  // "STAT"
    TLV_TAG_TAIL = 0x5441494C,  // "TAIL"
};

// The four letters of a tag ("HEAD" ...), for messages.
std::array<char, 5> tlv_tag_text(uint32_t tag);

// Product types 1..15; 0 is not a product type.
enum product_type_e : uint8_t {
    PRODUCT_DC_ONLINE_CHG_DSG = 1,
    PRODUCT_DC_ONLINE_MONITOR_CHG_DSG = 2,
    PRODUCT_R_CHG_DSG = 3,
    PRODUCT_R_MONITOR_CHG_DSG = 4,
    PRODUCT_CHG_DSG = 5,
    PRODUCT_DSG_LOAD = 6,
    PRODUCT_MONITOR_CHG_DSG = 7,
    PRODUCT_MONITOR_DSG = 8,
    PRODUCT_MONITOR_CHG = 9,
    PRODUCT_MONITOR_RES_CHG_DSG = 10,
    PRODUCT_MONITOR_RES_DSG = 11,
    PRODUCT_CHG = 12,
    PRODUCT_ONLINE_MONITOR = 13,
    PRODUCT_ACTIVATOR = 14,
    PRODUCT_UPS = 15,
};
constexpr unsigned kMaxProductType = 15;

enum test_type_e : uint8_t {
    TEST_ONLINE_MONITOR = 0xC0,
    TEST_DSG_LOAD = 0xC1,
    TEST_CHG = 0xC2,
    TEST_CAPACITY = 0xC3,
    TEST_CHG_DSG = 0xC4,
    TEST_MONITOR_CHG_DSG = 0xC5,
    TEST_MONITOR_CHG = 0xD0,
    TEST_MONITOR_DSG = 0xD1,
    TEST_DC_MONITOR_CHG = 0xD2,
    TEST_RC_MONITOR_CHG_DSG = 0xD3,
    TEST_R_MONITOR_CHG = 0xD4,
    TEST_R_MONITOR_CHG_DSG = 0xD5,
    TEST_ACTIVATE_CHG = 0xD6,
    TEST_ACTIVATE_DSG = 0xD7,
    TEST_ACTIVATE_CHG_DSG = 0xD8,
};
constexpr unsigned kMaxTestType = 0xD8;

// HEAD: product and test type as two upper-case hexadecimal digits each, then the time
// text "YY-MM-DD hh:mm:ss version" ending in a zero byte, zero-filled.
struct head_st {
    char product_type[2];
    char test_type[2];
    char header_time[28];
};
constexpr size_t kHeadValueSize = 32;
static_assert(sizeof(head_st) == kHeadValueSize, "HEAD value is 32 bytes");

// SETT: a common head, then from offset 72 the discharge settings (kind 1) or the charge
// settings (kind 2) over the same words; 456 bytes, zero where no field is.
struct base_info_st {
    uint32_t group_type;
    uint32_t nominal_capacity;
};
struct monitor_st {
    uint32_t duration;  // ms
    uint32_t reserved;
    uint32_t monomer_start_no;
    uint32_t bat_check;
    uint32_t bat_check2;
    uint32_t group_bat_num;
    uint32_t monomer_num;
    uint32_t monomer_vol_low_limit;
    uint32_t monomer_vol_high_limit;
    uint32_t battery_pack_low_limit;
    uint32_t battery_pack_high_limit;
};
struct discharge_setting_st {
    uint32_t mode;
    uint32_t end_voltage;
    uint32_t hour_rate;
    uint32_t current;
    uint32_t power;
    uint32_t resistance;
    uint32_t capacity_limit;
    uint32_t time_limit;  // ms
    uint32_t const_a;
    uint32_t const_b;
    uint32_t const_c;
    uint16_t loop_count;
};
struct charge_setting_st {
    uint32_t voltage;
    uint32_t float_voltage;
    uint32_t capacity_limit;
    uint32_t current;
    uint32_t ratio;
    uint32_t mode;
    uint32_t enable;
    uint32_t time_limit;  // ms
};
constexpr uint16_t kSettingsDischarge = 1;
constexpr uint16_t kSettingsCharge = 2;
struct control_setting_param_un {
    uint16_t kind;  // kSettingsDischarge or kSettingsCharge: which view below holds
    uint16_t product_type;
    char version[16];
    base_info_st base_info;
    monitor_st monitor;
    union {
        discharge_setting_st discharge;
        charge_setting_st charge;
    };
};
constexpr size_t kSettingsValueSize = 456;

// PACK: one whole-battery sample.
struct control_work_test_info_st {
    uint32_t elapsed_ms;  // since the first sample of the run
    uint32_t current;     // 0.01 A
    uint32_t reserved1;
    uint32_t voltage;   // 0.01 V
    uint32_t capacity;  // 0.001 Ah
    uint32_t reserved2;
    uint32_t reserved3;
    uint32_t reserved4;
    uint32_t extra_code;
};
constexpr size_t kPackValueSize = 36;
constexpr uint32_t kPackExtraCode = 39650;
static_assert(sizeof(control_work_test_info_st) == kPackValueSize, "PACK value is 36 bytes");

// CELL: the cell records of one sample.
struct monomer_cell_st {
    uint16_t voltage;  // at most kMaxCellVoltage
    uint16_t reserved1;
    int16_t temperature;  // 0.01 degC
    uint16_t reserved2;
};
constexpr size_t kCellRecordSize = 8;
constexpr size_t kCellValueHeadSize = 8;  // count and time
constexpr uint32_t kMaxCells = 250;
constexpr uint16_t kMaxCellVoltage = 50000;
constexpr int16_t kMinCellTemperature = -4000;
constexpr int16_t kMaxCellTemperature = 8000;
static_assert(sizeof(monomer_cell_st) == kCellRecordSize, "a cell record is 8 bytes");

// In memory the record owns its cells; `count` of them go to the file.
struct monomer_info_st {
    uint32_t count;
    uint32_t elapsed_ms;
    std::vector<monomer_cell_st> cells;
};

// STAT: why the run ended.
struct store_state_change_info_st {
    uint16_t stop_code;  // below kStopCodeLimit
    uint8_t reserved[10];
};
constexpr size_t kStateValueSize = 12;
constexpr uint16_t kStopCodeLimit = 2048;
static_assert(sizeof(store_state_change_info_st) == kStateValueSize, "STAT value is 12 bytes");

// Byte images of the values. The CELL image carries `count` cells and needs that many in
// the record (the caller checks).
std::array<unsigned char, kHeadValueSize> encode_head(const head_st& h);
std::array<unsigned char, kSettingsValueSize> encode_settings(const control_setting_param_un& s);
std::array<unsigned char, kPackValueSize> encode_pack(const control_work_test_info_st& p);
std::vector<unsigned char> encode_cells(const monomer_info_st& c);
std::array<unsigned char, kStateValueSize> encode_state(const store_state_change_info_st& s);

// The word layout of the SETT and PACK values, walked in file order by the encoders above
// (Io: a writer of little-endian words) and by a reader of files, so that both keep one
// description of it.
// The words of the settings from offset 20 on, in file order; the view after the
// monitor block follows the kind.
template <class Io, class S>
void settings_words(Io& io, S& s) {
    io.u32(s.base_info.group_type).u32(s.base_info.nominal_capacity);
    auto& m = s.monitor;
    io.u32(m.duration).u32(m.reserved).u32(m.monomer_start_no).u32(m.bat_check).u32(m.bat_check2);
    io.u32(m.group_bat_num).u32(m.monomer_num).u32(m.monomer_vol_low_limit).u32(m.monomer_vol_high_limit);
    io.u32(m.battery_pack_low_limit).u32(m.battery_pack_high_limit);
    if (s.kind == kSettingsCharge) {
        auto& c = s.charge;
        io.u32(c.voltage).u32(c.float_voltage).u32(c.capacity_limit).u32(c.current).u32(c.ratio);
        io.u32(c.mode).u32(c.enable).u32(c.time_limit);
    } else {
        auto& d = s.discharge;
        io.u32(d.mode).u32(d.end_voltage).u32(d.hour_rate).u32(d.current).u32(d.power).u32(d.resistance);
        io.u32(d.capacity_limit).u32(d.time_limit).u32(d.const_a).u32(d.const_b).u32(d.const_c);
        io.u16(d.loop_count);
    }
}

template <class Io, class P>
void pack_words(Io& io, P& p) {
    io.u32(p.elapsed_ms).u32(p.current).u32(p.reserved1).u32(p.voltage).u32(p.capacity);
    io.u32(p.reserved2).u32(p.reserved3).u32(p.reserved4).u32(p.extra_code);
}
