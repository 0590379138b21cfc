#include "app/app_manage_export.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "app/app_manage_pages.h"
#include "app/app_public_popup.h"
#include "app/app_setting.h"
#include "base/board.h"
#include "base/clock.h"
#include "base/log.h"

namespace {

constexpr size_t kUsbTextBytes = 28;
constexpr std::chrono::milliseconds kSyncPause{1000};
constexpr uint8_t kDischarge = 1;
// Indexed by ManageUsbInfo, so the order here must follow the enum: a saved run has value 2 and
// reads the third text.
constexpr const char* kUsbTexts[] = {"未识别到USB", "转存中..", "转存成功", "转存失败"};

// A popup of the worker as the display thread receives it: 16-bit fields, then the text.
struct ExportNotice {
    enum : uint16_t { text_ok = 0, text_no_ok = 1, usb_result = 2 };
    uint16_t kind;
    uint16_t row;    // usb_result: the ManageUsbInfo row
    char text[200];  // text_ok, text_no_ok: UTF-8 ending in a zero byte
};
static_assert(sizeof(ExportNotice) <= DwinDisplay::kMaxInterfacePayload, "a notice fits one internal message");
// With the 204-byte notice a message needs 9 + 204 = 213 bytes, which still fits the 8-bit length
// the callback receives; a notice above 246 bytes would never be accepted there.
constexpr size_t kNoticePayload = 9;  // the message's payload starts here

void post(const ExportNotice& n) {
    if (gDwinDisplay) gDwinDisplay->dwin_interface_send(IFACE_EXPORT_VP, 0, &n, sizeof n);
}

void post_text(uint16_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void post_text(uint16_t kind, const char* format, ...) {
    ExportNotice n{};
    n.kind = kind;
    va_list args;
    va_start(args, format);
    std::vsnprintf(n.text, sizeof n.text, format, args);
    va_end(args);
    post(n);
}

void post_result(int result) {
    ExportNotice n{};
    n.kind = ExportNotice::usb_result;
    // Only -1 selects the no-stick text; any other non-zero value, -2 or 1 alike, counts as a
    // failed export.
    const ManageUsbInfo row = result == -1  ? ManageUsbInfo::missing
                              : result != 0 ? ManageUsbInfo::failed
                                            : ManageUsbInfo::saved;
    n.row = static_cast<uint16_t>(row);
    post(n);
}

void flush_to_medium() { board::run_shell("sync"); }

// Exports one run with its result popup; a file that was written is flushed to the stick.
bool export_run(uint32_t work_id) {
    const int result = device_data_export(work_id);
    post_result(result);
    if (result != 0) {
        klog::error("data export fail");
        return false;
    }
    flush_to_medium();
    klog::info("data export success");
    return true;
}

// A failed run is logged and shown, then the loop goes on with the next one. The stick is flushed
// once, after the last run, and the closing text is posted only after that; an empty job goes
// straight to the flush and closes with a count of 0.
void run_group(const ManageExportJob& job) {
    const int count = static_cast<int>(job.runs.size());
    for (int e = 0; e < count; ++e) {
        post_text(ExportNotice::text_no_ok, "正在导出通道:%d 模板号:%d 进度:%d / %d ", job.channel, job.template_no,
                  e + 1, count);
        const int result = device_data_export(job.runs[static_cast<size_t>(e)].work_id);
        post_result(result);
        if (result != 0) klog::error("the %d data export fail,ret:%d", e + 1, result);
        klog::warn("EXPORT WORK_ID:%d LEN_MAX:%d", job.runs[static_cast<size_t>(e)].work_id, count);
    }
    flush_to_medium();
    kclock::sleep_for(kSyncPause);
    if (job.choice == kDischarge)
        post_text(ExportNotice::text_ok, "导出完成 放电模板:%d 共计 %d 条数据", job.template_no, count);
    else
        post_text(ExportNotice::text_ok, "导出完成 通道:%d 模板:%d 共计 %d 条", job.channel, job.template_no, count);
}

void run_ticked(const ManageExportJob& job) {
    for (const auto& run : job.runs) {
        post_text(ExportNotice::text_no_ok, "共导出%d条,正导出第%d行数据ID:%d", static_cast<int>(job.runs.size()),
                  run.row, run.work_id);
        // The pause leaves the success popup up before the next row's progress text replaces it; a
        // failed row moves on at once.
        if (export_run(run.work_id)) kclock::sleep_for(kSyncPause);
    }
}

void run_job(const ManageExportJob& job) {
    switch (job.kind) {
        case ManageExportJob::Kind::group:
            run_group(job);
            break;
        case ManageExportJob::Kind::ticked:
            run_ticked(job);
            break;
        case ManageExportJob::Kind::shown:
            if (!job.runs.empty()) export_run(job.runs.front().work_id);
            break;
        default:
            klog::error("export job of an unknown kind %d", static_cast<int>(job.kind));
            break;
    }
}

std::atomic<ManageExportWorker*> g_worker{nullptr};

}  // namespace

void manage_export_init() { dwin_interface_create(DWIN_ALL_PAGE, IFACE_EXPORT_VP, iface_manage_export_callback); }

ManageExportWorker::~ManageExportWorker() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (!jobs_.empty()) klog::warn("export: %d jobs not begun are dropped", static_cast<int>(jobs_.size()));
        jobs_.clear();
        thread = std::move(thread_);
    }
    wake_.notify_one();
    if (thread.joinable()) thread.join();
}

void ManageExportWorker::submit(ManageExportJob job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread(&ManageExportWorker::loop, this);
    wake_.notify_one();
}

bool ManageExportWorker::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ || !jobs_.empty();
}

void ManageExportWorker::loop() {
    for (;;) {
        ManageExportJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            running_ = false;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
        }
        run_job(job);
    }
}

void manage_export_use(ManageExportWorker* worker) { g_worker.store(worker); }

void manage_export_forget(ManageExportWorker* worker) { g_worker.compare_exchange_strong(worker, nullptr); }

void manage_export_submit(ManageExportJob job) {
    ManageExportWorker* worker = g_worker.load();
    if (!worker) {
        klog::error("export: no worker, %d runs not exported", static_cast<int>(job.runs.size()));
        manage_usb_popup(ManageUsbInfo::failed, true);
        return;
    }
    worker->submit(std::move(job));
}

bool manage_export_busy() {
    ManageExportWorker* worker = g_worker.load();
    return worker && worker->busy();
}

bool manage_export_refused() {
    if (!manage_export_busy()) return false;
    windows_popup_info_print("正在导出数据,请稍候...");
    return true;
}

void manage_usb_popup(ManageUsbInfo row, bool ok) {
    static const CentredGbkRows<4, kUsbTextBytes> rows(kUsbTexts);
    public_info_windows(1, ok ? 1 : 0, rows.row(static_cast<size_t>(row), static_cast<size_t>(ManageUsbInfo::missing)));
}

void iface_manage_export_callback(uint8_t* frame, uint8_t len) {
    ExportNotice n{};
    if (!frame || len < kNoticePayload + sizeof n) return;
    // Copied out because offset 9 isn't aligned for the 16-bit fields.
    std::memcpy(&n, frame + kNoticePayload, sizeof n);
    n.text[sizeof n.text - 1] = '\0';
    switch (n.kind) {
        case ExportNotice::text_ok:
            // Passed as an argument, so that a percent sign in the text isn't taken for a format.
            windows_popup_info_print("%s", n.text);
            break;
        case ExportNotice::text_no_ok:
            windows_popup_info_print_no_ok("%s", n.text);
            break;
        case ExportNotice::usb_result:
            manage_usb_popup(static_cast<ManageUsbInfo>(n.row), true);
            break;
        default:
            klog::warn("export notice of an unknown kind %d", n.kind);
            break;
    }
}
