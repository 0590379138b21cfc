// The exports of the test-data pages, run off the display thread so that the panel stays
// answerable while a long run is written: the export keys hand a job (the runs in order and
// how their popups read) to one worker thread, which writes the files one after another and
// posts every progress and result popup to the display thread through the internal address
// IFACE_EXPORT_VP, where they are shown like any other popup. Jobs handed in while one runs
// wait their turn. While an export is queued or running, the keys that delete runs or clear
// the data refuse with a popup, so that no run is removed under its own export.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Utilities/utils_dwin/dwin.h"

// The internal address of the worker's popups (received on every page).
constexpr uint16_t IFACE_EXPORT_VP = 0xF300;

struct ManageExportJob {
    enum class Kind {
        group,   // the whole group of page 30: progress of each run, the closing popup after a sync
        ticked,  // the ticked rows of page 32: each run's progress; a sync after each success
        shown,   // the run of page 33
    };
    struct Run {
        uint32_t work_id;
        int row;  // 1-based row of the list page (ticked rows)
    };
    Kind kind = Kind::shown;
    std::vector<Run> runs;
    // For the texts of a group export: the selection when the key was pressed.
    uint8_t channel = 0, template_no = 0, choice = 0;
};

// The worker of the exports, owned by the controller. Its thread starts with the first job;
// the destructor lets the job under way end, drops the jobs still waiting (logged) and joins
// the thread.
class ManageExportWorker {
public:
    ManageExportWorker() = default;
    ~ManageExportWorker();
    ManageExportWorker(const ManageExportWorker&) = delete;
    ManageExportWorker& operator=(const ManageExportWorker&) = delete;

    void submit(ManageExportJob job);
    // Whether a job is queued or under way.
    bool busy() const;

private:
    void loop();

    mutable std::mutex mutex_;  // guards the members below but thread_
    std::condition_variable wake_;
    std::deque<ManageExportJob> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started by the first submit, under mutex_
};

// The worker the export keys hand their jobs to: set by its owner before the pages start, and
// forgotten by it before it goes (nothing when another is in use by then).
void manage_export_use(ManageExportWorker* worker);
void manage_export_forget(ManageExportWorker* worker);

// Creates the interface widget of the worker's popups; part of the test-data pages' start-up.
void manage_export_init();
// Queues a job for the worker; without one the export fails at once with its result popup.
void manage_export_submit(ManageExportJob job);
// Whether an export is queued or running.
bool manage_export_busy();
// For the keys that delete runs or clear the data: true, with the popup "正在导出数据,请稍候...",
// while an export is queued or running.
bool manage_export_refused();

// The rows of the export result texts (FONT_USBDISK_INFO).
enum class ManageUsbInfo { missing = 0, saving = 1, saved = 2, failed = 3 };
// Shows one of them, centred in 28 GBK bytes, with or without the popup's OK key.
void manage_usb_popup(ManageUsbInfo row, bool ok);

// The display-thread side: shows a popup the worker posted.
void iface_manage_export_callback(uint8_t* frame, uint8_t len);
