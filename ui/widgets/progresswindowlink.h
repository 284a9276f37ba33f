#pragma once
// The engine's callbacks hold this link instead of the window: they post their
// reports through it, and the window cuts it in its destructor, so a report that
// comes later reaches nothing. Any thread.

#include "widgets/progresswindow.h"

#include <mutex>

struct ProgressWindow::Link
{
    explicit Link(ProgressWindow *w) : window(w) {}

    void detach()
    {
        std::lock_guard<std::mutex> lock(mutex);
        window = nullptr;
    }

    // Both signals are queued, so the window handles them on its own thread.
    void progress(QStandardItem *item, quint64 run, qlonglong current, qlonglong total)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (window)
            emit window->runProgress(item, run, current, total);
    }

    void finished(QStandardItem *item, quint64 run, Vaelstor::QLGallery::DownloadResult result,
                  std::ostream::pos_type length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (window)
            emit window->runFinished(item, run, result, length);
    }

private:
    std::mutex mutex;
    ProgressWindow *window;
};
