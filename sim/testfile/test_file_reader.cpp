/*
 * Reads a test-result file one packet at a time into test_result_file. For each packet the tag,
 * its place in the sequence and its length are checked before the value is read; then the value is
 * decoded and handed to BatteryTestFileFormat for validation. The decode functions check the size
 * of the image first and then walk a Reader over it, because the Reader itself has no bounds. The
 * first failure ends the read with false, and success is reported at TAIL alone.
 */
#include "test_file_reader.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>

#include "base/bytes.h"
#include "base/console_line.h"
#include "export/battery_test_file_format.h"

namespace {

// A cursor over a little-endian image. It does not know where the image ends, so the caller must
// have checked the size before the first read. Each read returns the Reader, so fields can be
// chained in file order.
class Reader {
public:
    explicit Reader(const unsigned char* p) : p_(p) {}
    Reader& u16(uint16_t& v) {
        v = read_u16_le(p_);
        p_ += 2;
        return *this;
    }
    // Reads the bits as unsigned and reinterprets them: 0xFFF6 becomes -10.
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

// Reads exactly n bytes; false when the file ends first.
bool read_exact(std::istream& in, unsigned char* p, size_t n) {
    // n may be 0, as for TAIL: nothing is read, gcount() is 0 and the result is true.
    in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount()) == n;
}

// Whether length is a possible value length for a tag (CELL: 1..250 cells).
bool length_fits(uint32_t tag, uint32_t length) {
    switch (tag) {
        case TLV_TAG_HEAD:
            return length == kHeadValueSize;
        case TLV_TAG_SETT:
            return length == kSettingsValueSize;
        case TLV_TAG_PACK:
            return length == kPackValueSize;
        case TLV_TAG_STAT:
            return length == kStateValueSize;
        case TLV_TAG_TAIL:
            return length == 0;
        case TLV_TAG_CELL:
            // The lower bound comes first, so the subtraction below cannot wrap. With a head of 8
            // bytes and 8 bytes per cell, 3 cells make 32; a length of 33 fails on the remainder.
            return length >= kCellValueHeadSize + kCellRecordSize &&
                   length <= kCellValueHeadSize + kCellRecordSize * kMaxCells &&
                   (length - kCellValueHeadSize) % kCellRecordSize == 0;
        default:
            return false;
    }
}

// Kept apart from length_fits so that an unknown tag is reported as such and not as a wrong
// length. A new tag needs a case here, in length_fits and in the switch of read_test_result_file.
bool known_tag(uint32_t tag) {
    switch (tag) {
        case TLV_TAG_HEAD:
        case TLV_TAG_SETT:
        case TLV_TAG_PACK:
        case TLV_TAG_CELL:
        case TLV_TAG_STAT:
        case TLV_TAG_TAIL:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool decode_head(const unsigned char* p, size_t size, head_st& out) {
    if (size != kHeadValueSize) return false;
    Reader(p).bytes(out.product_type, 2).bytes(out.test_type, 2).bytes(out.header_time, sizeof out.header_time);
    return true;
}

bool decode_settings(const unsigned char* p, size_t size, control_setting_param_un& out) {
    if (size != kSettingsValueSize) return false;
    // Clears what an earlier value may have left in out before the fields are filled.
    out = control_setting_param_un{};
    Reader r(p);
    r.u16(out.kind).u16(out.product_type).bytes(out.version, sizeof out.version);
    // r already stands behind kind, product_type and version, so the words are read from there on.
    settings_words(r, out);
    return true;
}

bool decode_pack(const unsigned char* p, size_t size, control_work_test_info_st& out) {
    if (size != kPackValueSize) return false;
    Reader r(p);
    // out is not cleared first, unlike in decode_settings; read_test_result_file passes a zeroed
    // one.
    pack_words(r, out);
    return true;
}

bool decode_cells(const unsigned char* p, size_t size, monomer_info_st& out) {
    // The first test guards the subtraction in the second against wrapping.
    if (size < kCellValueHeadSize || (size - kCellValueHeadSize) % kCellRecordSize != 0) return false;
    Reader r(p);
    uint32_t count = 0, elapsed = 0;
    r.u32(count).u32(elapsed);
    // Dividing the size avoids the overflow that multiplying the count could bring: 0x20000001 x 8
    // is 8 in 32 bits. The check also stands before assign, so a wrong count never sizes the
    // vector.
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

bool read_test_result_file(const std::string& path, test_result_file& out) {
    BatteryTestFileFormat format;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            ConsoleLine(std::cerr) << "错误：无法打开文件 " << path;
            return false;
        }
        unsigned char magic[kTestFileMagicSize];
        if (!read_exact(in, magic, sizeof magic) || std::memcmp(magic, kTestFileMagic, sizeof magic) != 0) {
            ConsoleLine(std::cerr) << "错误：文件头标识无效 " << path;
            return false;
        }
        // Reset only once the magic has matched: an earlier failure leaves out untouched, a later
        // one leaves it partly filled.
        out = test_result_file{};
        std::vector<unsigned char> value;
        for (size_t index = 0;; ++index) {
            unsigned char head[kTlvHeaderSize];
            // Not read_exact, because no bytes at all (TAIL is missing) and a few bytes (a cut
            // header) get different messages.
            in.read(reinterpret_cast<char*>(head), sizeof head);
            if (in.gcount() == 0) {
                ConsoleLine(std::cerr) << "错误：文件不完整，缺少TAIL数据包";
                return false;
            }
            if (static_cast<size_t>(in.gcount()) != sizeof head) {
                ConsoleLine(std::cerr) << "错误：第 " << index + 1 << " 个数据包头不完整";
                return false;
            }
            // The tag is big-endian while the length after it is little-endian: the bytes 01 02 03
            // 04 are 0x01020304 as a tag but 0x04030201 as a length.
            const uint32_t tag =
                (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | uint32_t{head[3]};
            const uint32_t length = read_u32_le(head + 4);
            if (!known_tag(tag)) {
                ConsoleLine(std::cerr) << "错误：第 " << index + 1 << " 个数据包类型未知 0x" << std::hex << tag
                                       << std::dec;
                return false;
            }
            // HEAD first, SETT second, each once.
            const uint32_t expected = index == 0 ? uint32_t{TLV_TAG_HEAD} : index == 1 ? uint32_t{TLV_TAG_SETT} : 0;
            // From index 2 on expected is 0, and any known tag but HEAD and SETT passes. TAIL may
            // therefore follow SETT directly, which gives a file without data packets.
            if ((expected != 0 && tag != expected) || (expected == 0 && (tag == TLV_TAG_HEAD || tag == TLV_TAG_SETT))) {
                ConsoleLine(std::cerr) << "错误：第 " << index + 1 << " 个数据包不应是" << tlv_tag_text(tag).data();
                return false;
            }
            // Must come before the resize, so that a damaged length cannot size the buffer.
            if (!length_fits(tag, length)) {
                ConsoleLine(std::cerr) << "错误：" << tlv_tag_text(tag).data() << "数据包长度无效 " << length;
                return false;
            }
            value.resize(length);
            if (!read_exact(in, value.data(), length)) {
                ConsoleLine(std::cerr) << "错误：" << tlv_tag_text(tag).data() << "数据包不完整";
                return false;
            }
            switch (tag) {
                case TLV_TAG_HEAD:
                    // The result can be ignored: length_fits has already pinned the length to the
                    // one size decode_head accepts. The same holds for SETT, PACK and STAT.
                    decode_head(value.data(), length, out.head);
                    if (!format.validateHeader(out.head)) return false;
                    break;
                case TLV_TAG_SETT:
                    decode_settings(value.data(), length, out.settings);
                    if (!format.validateSettings(out.settings)) return false;
                    break;
                case TLV_TAG_PACK: {
                    control_work_test_info_st pack{};
                    decode_pack(value.data(), length, pack);
                    if (!format.validatePackData(pack)) return false;
                    out.packs.push_back(pack);
                    break;
                }
                case TLV_TAG_CELL: {
                    monomer_info_st cells{};
                    // Unlike the others this can still fail, since the count inside the value is
                    // compared with the length only here.
                    if (!decode_cells(value.data(), length, cells)) {
                        // The count is taken from the raw value because decode_cells leaves
                        // cells.count at 0 when it refuses.
                        ConsoleLine(std::cerr) << "错误：CELL数据包长度 " << length << " 与电池节数 "
                                               << read_u32_le(value.data()) << " 不符";
                        return false;
                    }
                    if (!format.validateCellData(cells)) return false;
                    out.cells.push_back(std::move(cells));
                    break;
                }
                case TLV_TAG_STAT: {
                    store_state_change_info_st state{};
                    decode_state(value.data(), length, state);
                    if (!format.validateStateData(state)) return false;
                    out.states.push_back(state);
                    break;
                }
                case TLV_TAG_TAIL:
                    // TAIL has no value, so the stream now stands right behind its header and the
                    // next read must hit the end.
                    if (in.peek() != std::char_traits<char>::eof()) {
                        ConsoleLine(std::cerr) << "错误：TAIL数据包之后还有数据";
                        return false;
                    }
                    return true;
                // known_tag keeps this from being reached; a tag added there but not here would
                // end in false without a message.
                default:
                    return false;
            }
        }
    } catch (const std::exception& e) {
        ConsoleLine(std::cerr) << "错误：读取文件失败 " << path << "：" << e.what();
        return false;
    }
}
