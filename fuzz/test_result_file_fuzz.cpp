// A test-result file from outside (a USB stick, an older export) read back with
// read_test_result_file. A file the reader accepts must also survive the way back:
// written again with the packet writers and read once more, it gives the same values.
#include <fstream>
#include <sstream>
#include <string>

#include "export/battery_test_file_format.h"
#include "fuzz_support.h"
#include "support/temp_dir.h"
#include "test_file_reader.h"

namespace {

void write_file(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The file's values written as a whole file: magic, HEAD, SETT, PACK, CELL, STAT, TAIL.
std::string encode(BatteryTestFileFormat& format, const test_result_file& f) {
    std::ostringstream out;
    bool good = format.writeFileHeader(out) && format.writeHeaderPacket(out, f.head) &&
                format.writeSettingsPacket(out, f.settings);
    for (const auto& p : f.packs) good = good && format.writePackPacket(out, p);
    for (const auto& c : f.cells) good = good && format.writeCellPacket(out, c);
    for (const auto& s : f.states) good = good && format.writeStatePacket(out, s);
    good = good && format.writeTailPacket(out);
    fuzz_check(good, "an accepted file could not be written again");
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempDir dir;
    static const std::string path = dir.file("read.CDY");
    BatteryTestFileFormat format;

    write_file(path, data, size);
    test_result_file first;
    if (!read_test_result_file(path, first)) return 0;

    const std::string again = encode(format, first);
    write_file(path, again.data(), again.size());
    test_result_file second;
    fuzz_check(read_test_result_file(path, second) && encode(format, second) == again,
               "an accepted file reads back differently once written again");
    return 0;
}
