// The word layout of the SETT and PACK values, walked in file order by the writer here
// and by the tests' reader, so that both keep one description of it.
#pragma once

#include "export/test_file_records.h"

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
