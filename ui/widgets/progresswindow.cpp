#include "widgets/progresswindow.h"

ProgressWindow::ProgressWindow(QWidget *parent)
    : TitledWindow(parent)
{
}

void ProgressWindow::setGallery(QSharedPointer<Vaelstor::QLGallery> g)
{
    gallery = std::move(g);
}

TaskStat ProgressWindow::getFullTaskStat() const
{
    return TaskStat();
}

void ProgressWindow::pauseAll()
{
    emit fullStatusChanged(getFullTaskStat());
}

void ProgressWindow::cancelAll()
{
    emit futureTasksCanceled();
    emit fullStatusChanged(getFullTaskStat());
}

void ProgressWindow::clear()
{
    cancelAll();
    gallery.reset();
}

void ProgressWindow::scrollToBottom()
{
}

void ProgressWindow::batchRequestDownload(const QList<DownloadTask> &)
{
}

void ProgressWindow::batchRequestUpload(const QList<UploadTask> &)
{
}
