/*
 * Holds the one published manager pointer and the path by which packets reach that manager's
 * queue; a channel's position is simply the order in which it was added.
 */
#include "core/charger_manager.h"

#include <utility>

std::shared_ptr<ChargerManager> g_charger_manager;

std::shared_ptr<ChargerManager> charger_manager() { return std::atomic_load(&g_charger_manager); }

void publish_charger_manager(std::shared_ptr<ChargerManager> manager) {
    std::atomic_store(&g_charger_manager, std::move(manager));
}

bool push_hardware_packet(HardwareDataPacket&& packet) {
    // The local copy keeps this manager alive through the push, even if another one is published
    // meanwhile.
    auto manager = charger_manager();
    if (!manager) return false;
    manager->onHardwareDataPush(std::move(packet));
    return true;
}

void ChargerManager::addChannel(std::shared_ptr<ChargingChannel> channel) { channels_.push_back(std::move(channel)); }

std::shared_ptr<ChargingChannel> ChargerManager::getChannel(int position) const {
    if (position < 0 || position >= static_cast<int>(channels_.size())) return nullptr;
    return channels_[static_cast<size_t>(position)];
}

void ChargerManager::onHardwareDataPush(HardwareDataPacket&& packet) { queue_.push(std::move(packet)); }
