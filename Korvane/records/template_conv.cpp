/*
 * Copies a stored template into the working parameters, rescaling some values, then adds limits
 * and options from two settings blocks. The two current limits depend on the template's channel
 * number; the other values do not.
 */
#include "records/template_conv.h"

#include "base/log.h"
#include "records/iface_settings.h"
#include "storage/records.h"

// A negative number converted to unsigned arrives as a huge value, so it becomes 0 as well.
unsigned convertChgMode(unsigned chg_mode) { return chg_mode <= 3 ? chg_mode : 0; }

void template_conv(TemplateParameters* d, const boost::shared_ptr<wmb_multi_chg>& t, int32_t group_max_current) {
    if (!d || !t) return;
    klog::info("使用模板:%d 通道号:%d  模板编号:%d", t->id, t->channel_id, t->template_no);
    d->template_no = t->template_no;
    d->bat_group_type = t->bat_group_type;
    d->bat_group_min_vol = t->bat_group_min_vol;
    d->bat_group_max_vol = t->bat_group_max_vol;
    d->bat_size = t->bat_size;
    d->chg_mode = convertChgMode(t->chg_mode);
    // Values divided by 10 are stored in tenths, so 564 becomes 56.4; chg_time is multiplied by
    // 60, so 90 becomes 5400.
    d->equ_chg_vol = static_cast<float>(t->equ_cha_val) / 10.0f;
    d->float_chg_vol = static_cast<float>(t->float_chg_val) / 10.0f;
    d->chg_cur = static_cast<float>(t->chg_cur) / 10.0f;
    d->chg_time = t->chg_time * 60u;
    d->chg_cap = static_cast<float>(t->chg_size) / 10.0f;
    d->chg_rate = t->chg_rate;
    d->chg_cut_rate = t->chg_cut_rate;
    d->eqf_chg_ratio = t->eqf_chg_ratio;
    d->first_chg_rate = t->first_chg_rate;

    const set_system_data system = set_system.get();
    const set_system_mchg_data mchg = set_system_mchg.get();
    // Stored channel numbers start at 1. For any number outside 1..3, group_max_cur and
    // protect_cur keep what the caller put there, so both need a value before the call.
    const bool known_channel = t->channel_id >= 1 && t->channel_id <= 3;
    if (known_channel) {
        d->group_max_cur = static_cast<uint32_t>(group_max_current);
        klog::info("通道 %d 最大电流 %d", t->channel_id - 1, d->group_max_cur);
    } else {
        klog::warn("template_conv: 模板通道号 %d 无效, 保留最大电流 %d 与保护电流 %f", t->channel_id, d->group_max_cur,
                   d->protect_cur);
    }
    d->protect_temp = static_cast<float>(system.env_temp_protect);
    d->protect_vol = static_cast<float>(system.vol_protect);
    if (known_channel) {
        const uint16_t prot[3] = {mchg.chg1_cur_prot, mchg.chg2_cur_prot, mchg.chg3_cur_prot};
        // The array starts at 0, so channel 2 takes index 1, which is chg2_cur_prot.
        d->protect_cur = static_cast<float>(prot[t->channel_id - 1]);
    }
    klog::info("保护电流 %f", d->protect_cur);
    d->save_interval = static_cast<uint32_t>(system.data_save_time);
    for (auto& timeout : d->data_timeout) timeout = 60;
    d->temp_comp_switch = mchg.temp_comp_switch;
    d->temp_bat_type = mchg.temp_bat_type;
    d->temp_bat_num = mchg.temp_bat_num;
}
