#include "core/charger_start.h"

#include "app/display_scroller.h"
#include "base/log.h"
#include "charging/charging_channel.h"
#include "core/plugin_charging_ports.h"
#include "records/run_record_writer.h"
#include "records/template_conv.h"
#include "storage/sqlite_db.h"

std::shared_ptr<ChargerManager> charger_start() {
    // The runs that a previous start left open are closed before any channel can start one.
    plugin_run_records().start_up();
    const ChargingPorts ports = plugin_charging_ports();
    auto manager = std::make_shared<ChargerManager>();
    for (int i = 0; i < kChannelCount; ++i) {
        auto channel = std::make_shared<ChargingChannel>(i, ports);
        TemplateParameters p;
        auto stored = SqliteDbHolder::Instance().MultiChgGetEvent(i + 1, 1);
        if (!stored) {
            klog::warn("mlti_chg_template_overview_display multi_chg error:%d,%d", i + 1, 1);
        } else {
            template_conv(&p, stored, ports.drivers);
            channel->setTemplateConfig(p);
        }
        manager->addChannel(channel);
    }
    // The pages' scroller, advanced by the manager's display thread.
    publish_display_scroller(std::make_shared<DisplayScroller>());
    attach_display_scroller(*manager);
    // Published complete and running: the pages and the producers never see a list being
    // filled, and every packet goes to a worker.
    manager->startSystem();
    publish_charger_manager(manager);
    return manager;
}

int charger_main() {
    charger_start()->JoinSystem();
    return 0;
}
