#include "widgets/downloadwindow.h"

DownloadWindow::DownloadWindow(QWidget *parent)
    : TitledWindow(parent)
{
}

void DownloadWindow::resetSelection()
{
}

void DownloadWindow::refreshGalleries()
{
}

void DownloadWindow::setGallery(QSharedPointer<Vaelstor::QLGallery> g)
{
    gallery = std::move(g);
}

void DownloadWindow::reset()
{
    gallery.reset();
}

void DownloadWindow::cancelDownloadAlbums()
{
    cancelled = true;
}
