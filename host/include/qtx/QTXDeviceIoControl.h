// The host's device-I/O object: the plug-in's only way to command a device.
#pragma once

#include <string>

class QTXDeviceIoControl {  // virtual slots in this order, no virtual destructor
public:
    // Sends a command to the device of data_id; 0 done, negative failed.
    virtual int SendCommand(unsigned int data_id, int code, std::string payload, int option) = 0;
    virtual int QueryDevice(unsigned int data_id, std::string& reply) = 0;  // not called by the plug-in
    virtual int ResetDevice(unsigned int data_id) = 0;                      // not called by the plug-in
    // Brackets one command to a device: 1 before, 0 after.
    virtual int LockDevice(unsigned int data_id, int flag) = 0;
    // Records an event for the device.
    virtual int ReportEvent(unsigned int data_id, const std::string& title, const std::string& text) = 0;

protected:
    ~QTXDeviceIoControl() = default;
};
