// Base class of a third-party controller plug-in, defined by the host library.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "qtx/QTXDeviceIoControl.h"
#include "qtx/device.h"

#define QTX_EXPORT __attribute__((visibility("default")))

class QTX_EXPORT QTX3rdController {  // no virtual destructor
public:
    QTX3rdController(std::shared_ptr<QTXDeviceIoControl> io, boost::asio::io_context& ctx,
                     std::vector<boost::shared_ptr<device>>& devices);
    virtual int SendDeviceData(unsigned int data_id, int type, int value, const unsigned char* data, int length);
    virtual int DeviceIoControl(long long arg, int code, const std::string& text);
    virtual void start();

protected:
    std::shared_ptr<QTXDeviceIoControl> io_control_;
    boost::asio::io_context& io_context_;
    std::vector<boost::shared_ptr<device>>& devices_;
};

// The plug-in's entry; the host looks it up by this name.
extern "C" QTX3rdController* create(std::shared_ptr<QTXDeviceIoControl> io, boost::asio::io_context& ctx,
                                    std::vector<boost::shared_ptr<device>>& devices);
using qtx_create_fn = QTX3rdController* (*)(std::shared_ptr<QTXDeviceIoControl>, boost::asio::io_context&,
                                            std::vector<boost::shared_ptr<device>>&);
