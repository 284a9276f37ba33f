#include "widgets/tasklistviewdelegate.h"

#include "widgets/shownname.h"
#include "widgets/transferrow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPainter>
#include <QProgressBar>
#include <QSharedPointer>
#include <QStyleOptionProgressBar>

namespace {

// Read once per process, by the first delegate.
QSharedPointer<QPixmap> galleryIcon;
QSharedPointer<QPixmap> photoIcon;
QSharedPointer<QPixmap> downloadBadge;
QSharedPointer<QPixmap> uploadBadge;

void loadOnce(QSharedPointer<QPixmap> &pixmap, const char *path)
{
    if (!pixmap)
        pixmap.reset(new QPixmap(QString::fromLatin1(path)));
}

const QColor normalColor(123, 123, 123, 255);
const QColor failedColor(221, 17, 68, 255);
const QColor lineColor(228, 228, 228, 255);
// Pixels between the end of a shortened name and the status text.
constexpr int nameStatusGap = 8;

} // namespace

TaskListViewDelegate::TaskListViewDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    loadOnce(galleryIcon, ":/taskItem/resources/gallery_icon.png");
    loadOnce(photoIcon, ":/taskItem/resources/photo_icon.png");
    loadOnce(downloadBadge, ":/taskItem/resources/download_icon.png");
    loadOnce(uploadBadge, ":/taskItem/resources/upload_icon.png");
}

QSize TaskListViewDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    const int photoHeight = photoIcon ? photoIcon->height() : 0;
    const int badgeHeight = downloadBadge ? downloadBadge->height() : 0;
    return QSize(258, photoHeight + badgeHeight / 2 + 3);
}

QPixmap TaskListViewDelegate::taskIcon(const QModelIndex &index)
{
    QPixmap icon(60, 60);
    icon.fill(Qt::transparent);
    const int flags = index.data(TaskFlagsRole).toInt();
    const QPixmap *base = (flags & FlagGallery) ? galleryIcon.data() : photoIcon.data();
    const QPixmap *badge = (flags & FlagDownload) ? downloadBadge.data() : uploadBadge.data();
    QPainter painter(&icon);
    if (base && !base->isNull())
        painter.drawPixmap(0, 0, *base);
    if (badge && !badge->isNull() && base) {
        const int halfWidth = qRound(badge->width() * 0.5);
        const int halfHeight = qRound(badge->height() * 0.5);
        painter.drawPixmap(base->width() - halfWidth, base->height() - halfHeight, *badge);
    }
    return icon;
}

QString TaskListViewDelegate::statusText(const QModelIndex &index)
{
    // Marked here so that the catalogues keep them under this class's context,
    // the one they are looked up in.
    static const char *const texts[] = {
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "等待下载"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "下载中"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "上传中"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "已暂停"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "已取消"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "等待重试"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "相册已满"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "相册不存在"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "图片不存在"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "空间已满"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "已失败"),
        QT_TRANSLATE_NOOP("TaskListViewDelegate", "已完成"),
    };
    static const char *const waitingForUpload = QT_TRANSLATE_NOOP("TaskListViewDelegate", "等待上传");
    const int flags = index.data(TaskFlagsRole).toInt();
    const int state = index.data(TaskStateRole).toInt();
    const char *text = texts[Failed];
    if (state == Waiting && (flags & FlagUpload))
        text = waitingForUpload;
    else if (state >= Waiting && state <= Completed)
        text = texts[state];
    return QCoreApplication::translate("TaskListViewDelegate", text);
}

void TaskListViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const QRect rect = option.rect;
    const int x = rect.left(), y = rect.top(), r = rect.right(), b = rect.bottom();

    painter->save();
    painter->setFont(option.font);
    // The metrics of the font as the painter draws it on this device.
    const QFontMetrics metrics = painter->fontMetrics();
    const int h = metrics.height();
    const QString name = shownName(index.data(Qt::DisplayRole).toString());
    const int percent = index.data(ProgressRole).toInt();
    const int state = index.data(TaskStateRole).toInt();
    const QColor textColor = state == Failed ? failedColor : normalColor;
    const QString status = statusText(index);

    painter->drawPixmap(x + 8, y, taskIcon(index));

    // The name shares its line with the status text at the right end: it is
    // shortened to end a gap before the status text, and never runs under it.
    const int statusLeft = r - 8 + 1 - metrics.horizontalAdvance(status);
    const int nameWidth = qMin(150, statusLeft - nameStatusGap - (x + 71));
    painter->setPen(textColor);
    // Both texts stand on the baseline of the row's font. Laid out from the top
    // of a rectangle, each text would take the ascent of the fonts its own
    // characters fall back to: a Chinese status beside a Latin name then sits
    // lower than the name.
    const int baseline = y + metrics.ascent();
    if (nameWidth > 0)
        painter->drawText(QPoint(x + 71, baseline), metrics.elidedText(name, Qt::ElideMiddle, nameWidth));

    // A real progress bar widget is handed to the style so that the style
    // sheet's progress-bar rules apply to the painted bar.
    QStyleOptionProgressBar bar;
    bar.rect = QRect(QPoint(x + 71, y + h + 6), QPoint(r - 8, y + h + 10));
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent;
    bar.textVisible = false;
    QProgressBar widget;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, &widget);

    painter->setPen(textColor);
    painter->drawText(QPoint(statusLeft, baseline), status);

    painter->setPen(lineColor);
    painter->drawLine(x, b, r, b);
    painter->restore();
}
