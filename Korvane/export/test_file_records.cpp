#include "export/test_file_records.h"

#include <cstring>

#include "base/bytes.h"

namespace {

// Writes or reads consecutive little-endian words of a value image.
class Writer {
public:
    explicit Writer(unsigned char* p) : p_(p) {}
    Writer& u16(uint16_t v) {
        write_u16_le(p_, v);
        p_ += 2;
        return *this;
    }
    Writer& u32(uint32_t v) {
        write_u32_le(p_, v);
        p_ += 4;
        return *this;
    }
    Writer& bytes(const void* v, size_t n) {
        std::memcpy(p_, v, n);
        p_ += n;
        return *this;
    }

private:
    unsigned char* p_;
};

class Reader {
public:
    explicit Reader(const unsigned char* p) : p_(p) {}
    Reader& u16(uint16_t& v) {
        v = read_u16_le(p_);
        p_ += 2;
        return *this;
    }
    Reader& i16(int16_t& v) {
        uint16_t u;
        u16(u);
        v = static_cast<int16_t>(u);
        return *this;
    }
    Reader& u32(uint32_t& v) {
        v = read_u32_le(p_);
        p_ += 4;
        return *this;
    }
    Reader& bytes(void* v, size_t n) {
        std::memcpy(v, p_, n);
        p_ += n;
        return *this;
    }

private:
    const unsigned char* p_;
};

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

}  // namespace

std::array<char, 5> tlv_tag_text(uint32_t tag) {
    std::array<char, 5> text{};
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((tag >> (24 - 8 * i)) & 0xFF);
    return text;
}

std::array<unsigned char, kHeadValueSize> encode_head(const head_st& h) {
    std::array<unsigned char, kHeadValueSize> out{};
    Writer(out.data()).bytes(h.product_type, 2).bytes(h.test_type, 2).bytes(h.header_time, sizeof h.header_time);
    return out;
}

std::array<unsigned char, kSettingsValueSize> encode_settings(const control_setting_param_un& s) {
    std::array<unsigned char, kSettingsValueSize> out{};
    Writer w(out.data());
    w.u16(s.kind).u16(s.product_type).bytes(s.version, sizeof s.version);
    settings_words(w, s);
    return out;
}

std::array<unsigned char, kPackValueSize> encode_pack(const control_work_test_info_st& p) {
    std::array<unsigned char, kPackValueSize> out{};
    Writer w(out.data());
    pack_words(w, p);
    return out;
}

std::vector<unsigned char> encode_cells(const monomer_info_st& c) {
    std::vector<unsigned char> out(kCellValueHeadSize + kCellRecordSize * c.count);
    Writer w(out.data());
    w.u32(c.count).u32(c.elapsed_ms);
    for (uint32_t i = 0; i < c.count; ++i) {
        const monomer_cell_st& cell = c.cells[i];
        w.u16(cell.voltage).u16(cell.reserved1).u16(static_cast<uint16_t>(cell.temperature)).u16(cell.reserved2);
    }
    return out;
}

std::array<unsigned char, kStateValueSize> encode_state(const store_state_change_info_st& s) {
    std::array<unsigned char, kStateValueSize> out{};
    Writer(out.data()).u16(s.stop_code).bytes(s.reserved, sizeof s.reserved);
    return out;
}

bool decode_head(const unsigned char* p, size_t size, head_st& out) {
    if (size != kHeadValueSize) return false;
    Reader(p).bytes(out.product_type, 2).bytes(out.test_type, 2).bytes(out.header_time, sizeof out.header_time);
    return true;
}

bool decode_settings(const unsigned char* p, size_t size, control_setting_param_un& out) {
    if (size != kSettingsValueSize) return false;
    out = control_setting_param_un{};
    Reader r(p);
    r.u16(out.kind).u16(out.product_type).bytes(out.version, sizeof out.version);
    settings_words(r, out);
    return true;
}

bool decode_pack(const unsigned char* p, size_t size, control_work_test_info_st& out) {
    if (size != kPackValueSize) return false;
    Reader r(p);
    pack_words(r, out);
    return true;
}

bool decode_cells(const unsigned char* p, size_t size, monomer_info_st& out) {
    if (size < kCellValueHeadSize || (size - kCellValueHeadSize) % kCellRecordSize != 0) return false;
    Reader r(p);
    uint32_t count = 0, elapsed = 0;
    r.u32(count).u32(elapsed);
    if (count != (size - kCellValueHeadSize) / kCellRecordSize) return false;
    out.count = count;
    out.elapsed_ms = elapsed;
    out.cells.assign(count, monomer_cell_st{});
    for (auto& cell : out.cells) r.u16(cell.voltage).u16(cell.reserved1).i16(cell.temperature).u16(cell.reserved2);
    return true;
}

bool decode_state(const unsigned char* p, size_t size, store_state_change_info_st& out) {
    if (size != kStateValueSize) return false;
    Reader(p).u16(out.stop_code).bytes(out.reserved, sizeof out.reserved);
    return true;
}
