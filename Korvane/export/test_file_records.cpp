/*
 * Turns the in-memory records into the byte images of packet values: each encoder sizes a zeroed
 * buffer and passes it to a small write cursor that lays the fields down in file order.
 */
#include "export/test_file_records.h"

#include <cstring>

#include "base/bytes.h"

namespace {

// Writes or reads consecutive little-endian words of a value image.
class Writer {
public:
    // Holds a bare pointer and no end, so the buffer must have room for everything written through
    // it.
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

}  // namespace

std::array<char, 5> tlv_tag_text(uint32_t tag) {
    std::array<char, 5> text{};
    // The shifts are 24, 16, 8 and 0, so 0x48454144 gives H, E, A, D; the fifth element stays zero
    // and ends the text.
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
    // Starts at offset 2 + 2 + 16 = 20. The discharge view ends at 118 and the charge view at 104;
    // the rest stays zero.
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
        // The cast keeps the bit pattern: -100 is stored as 0xFF9C.
        w.u16(cell.voltage).u16(cell.reserved1).u16(static_cast<uint16_t>(cell.temperature)).u16(cell.reserved2);
    }
    return out;
}

std::array<unsigned char, kStateValueSize> encode_state(const store_state_change_info_st& s) {
    std::array<unsigned char, kStateValueSize> out{};
    Writer(out.data()).u16(s.stop_code).bytes(s.reserved, sizeof s.reserved);
    return out;
}
