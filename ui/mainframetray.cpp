// PLACEHOLDER bodies of the main window's tray, close, exit and sign-out handling,
// so that the pages can be wired now. The tray work replaces this file: the tray
// icon and menu, the close question and the `closeAction` setting, the questions
// about unfinished transfers and the timed sign-out.

#include "mainframe.h"

#include "widgets/downloadwindow.h"
#include "widgets/mainwidget.h"
#include "widgets/progresswindow.h"
#include "widgets/uploadwindow.h"

#include <QCoreApplication>

void MainFrame::initTray()
{
}

bool MainFrame::hasUnfinishedTasks()
{
    const TaskStat stat = progressWindow->getFullTaskStat();
    return stat.total - stat.cancelled - stat.done - stat.failed > 0;
}

void MainFrame::onCloseButtonClicked()
{
    // Without a tray there is nowhere to hide to: closing ends the program.
    exit();
}

void MainFrame::exit()
{
    QCoreApplication::quit();
}

void MainFrame::logout()
{
    forceLogout();
}

void MainFrame::forceLogout()
{
    progressWindow->cancelAll();
    completeLogout();
}

void MainFrame::completeLogout()
{
    mainWidget->resetLogin();
    gallery.reset();
    downloadWindow->reset();
    uploadWindow->reset();
    progressWindow->clear();
    switchPage(Main);
}
