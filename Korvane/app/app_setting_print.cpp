/*
 * Writes a settings record or a backend record to the info log, one call per line, without
 * changing the record. Numbers go straight to the logger, while text fields pass through shown,
 * which shortens and escapes them, and then through text_line, which supplies the length that
 * "%.*s" expects before the text. The password line takes a constant in place of the field, so the
 * stored password is not read here. A null record logs nothing.
 */
#include "app/app_setting_print.h"

#include <string>

#include "app/app_setting_net.h"
#include "base/escaped_text.h"
#include "base/field_text.h"
#include "base/log.h"

namespace {

constexpr size_t kTextShown = 24;  // characters of a 32-byte text in a dump line

// A text field as a dump line shows it: its first characters, with control bytes escaped
// (panel entries end up here).
template <size_t N>
std::string shown(const char (&field)[N]) {
    // The cut comes before the escaping, so an escape sequence is never split; the result can
    // therefore be longer than kTextShown when control bytes expand. A shorter text passes whole.
    return escaped_text(field_text(field).substr(0, kTextShown));
}

// One text line of the dump: the format's "%.*s" takes the whole shown text.
void text_line(const char* format, const std::string& text) { klog::info(format, static_cast<int>(text.size()), text); }

}  // namespace

void set_system_print(const set_system_data* s) {
    if (!s) return;
    klog::info("SET_SYS id               %d", s->id);
    klog::info("SET_SYS data_id          %d", s->data_id);
    klog::info("SET_SYS data_save_time   %d", s->data_save_time);
    klog::info("SET_SYS single_type_from %d", s->single_type_from);
    klog::info("SET_SYS single_num_seq   %d", s->single_num_seq);
    klog::info("SET_SYS single_band      %d", s->single_band);
    klog::info("SET_SYS module_addr      %d", s->module_addr);
    klog::info("SET_SYS env_temp_protect %d", s->env_temp_protect);
    klog::info("SET_SYS vol_protect      %d", s->vol_protect);
    klog::info("SET_SYS cur_protect      %d", s->cur_protect);
    klog::info("SET_SYS bat_num          %d", s->bat_num);
    klog::info("SET_SYS bat_unit_num     %d", s->bat_unit_num);
    klog::info("SET_SYS set_band         %d", s->set_band);
    klog::info("SET_SYS set_addr         %d", s->set_addr);
    klog::info("SET_SYS storage_location %d", s->storage_location);
    klog::info("eth_enable               %d", s->eth_enable);
    klog::info("eth_dhcp                 %d", s->eth_dhcp);
    klog::info("wifi_enable \t            %d", s->wifi_enable);
    klog::info("lte_enable\t            %d", s->lte_enable);
    text_line("SET_SYS wifi_ssid[32]    %.*s", shown(s->wifi_ssid));
    // This text skips shown because it is a constant, not a record field; passing s->wifi_pwd here
    // would put the password into the log.
    text_line("SET_SYS wifi_pwd[32]     %.*s", PASSWORD_LOG_MASK);
    text_line("SET_SYS eth_ip[32]       %.*s", shown(s->eth_ip));
    text_line("SET_SYS eth_mask[32]     %.*s", shown(s->eth_mask));
    text_line("SET_SYS eth_gw[32]       %.*s", shown(s->eth_gw));
    text_line("SET_SYS bak_ip[32]       %.*s", shown(s->bak_ip));
    text_line("SET_SYS eth_port[32]     %.*s", shown(s->eth_port));
    klog::info("SET_SYS storage_location %d", s->storage_location);
}

void set_backend_print(const set_backend_data* b) {
    if (!b) return;
    klog::info("id                   :%d", b->id);
    klog::info("data_id              :%d", b->data_id);
    klog::info("dev_type             :%d", b->dev_type);
    // Channels are numbered from 1, both for backend_channel and in the labels, so n = 1 gives
    // "ch1_vol_max". With five limits for each of six channels, the loop writes 30 lines after the
    // three above.
    for (int n = 1; n <= 6; ++n) {
        const backend_limits l = backend_channel(*b, n);
        klog::info("ch%d_vol_max          :%d", n, l.vol_max);
        klog::info("ch%d_vol_min          :%d", n, l.vol_min);
        klog::info("ch%d_max_chg          :%d", n, l.max_chg);
        klog::info("ch%d_max_dis          :%d", n, l.max_dis);
        klog::info("ch%d_dis_ctl          :%d", n, l.dis_ctl);
    }
}
