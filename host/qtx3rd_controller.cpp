/*
 * Default behaviour for a controller: it stores what the host passes in, and its virtual methods
 * do nothing until overridden.
 */
#include <utility>

#include "qtx/QTX3rdController.h"

// ctx and devices are kept as references, so both must outlive the controller.
QTX3rdController::QTX3rdController(std::shared_ptr<QTXDeviceIoControl> io, boost::asio::io_context& ctx,
                                   std::vector<boost::shared_ptr<device>>& devices)
    : io_control_(std::move(io)), io_context_(ctx), devices_(devices) {}

int QTX3rdController::SendDeviceData(unsigned int, int, int, const unsigned char*, int) { return 0; }

int QTX3rdController::DeviceIoControl(long long, int, const std::string&) { return 0; }

void QTX3rdController::start() {}
