/*
 * Keeps a transfer row's roles in plain members; the constructor adds the row to its ledger and
 * the destructor removes it. setData wraps each change of flags, state or attached flag in the
 * ledger's leave() and enter(), so the ledger's counts and queue track the row.
 */
#include "widgets/transferitem.h"

#include "widgets/plaintooltip.h"
#include "widgets/transferledger.h"

TransferItem::TransferItem(TransferLedger *l, int taskFlags, qint64 remote, const QString &path, qint64 size)
    : ledger(l)
    , filePath(path)
    , remoteId(remote)
    , fileSize(size)
    , flags(taskFlags)
{
    if (ledger)
        ledger->add(this);
}

TransferItem::~TransferItem()
{
    if (ledger)
        ledger->remove(this);
}

QVariant TransferItem::data(int role) const
{
    switch (role) {
    case TaskIdRole: return taskId;
    case ProgressRole: return progress;
    case TaskFlagsRole: return flags;
    case RemoteIdRole: return remoteId;
    case FilePathRole: return filePath;
    // An upload row has no listed size: the plain int -1.
    case FileSizeRole: return isDownload() ? QVariant(fileSize) : QVariant(int(fileSize));
    case TaskStateRole: return taskState;
    // Until a run reports bytes, both byte roles give an invalid variant rather than 0.
    case TransferredRole: return hasBytes ? QVariant(transferred) : QVariant();
    case TotalBytesRole: return hasBytes ? QVariant(totalBytes) : QVariant();
    case AttachedRole: return attached;
    // The painted name may be shortened; the tooltip shows it whole, as written.
    case Qt::ToolTipRole: return plainToolTip(QStandardItem::data(Qt::DisplayRole).toString());
    default: return QStandardItem::data(role);
    }
}

void TransferItem::setData(const QVariant &value, int role)
{
    // Roles outside UserRole to UserRole + 9, such as DisplayRole, are kept by the base item.
    if (role < TaskIdRole || role > AttachedRole) {
        QStandardItem::setData(value, role);
        return;
    }
    // An unchanged value touches neither the ledger nor the views.
    if (data(role) == value)
        return;
    // Kind, state and hand-over flag decide where the ledger counts the row.
    const bool counted = ledger && (role == TaskFlagsRole || role == TaskStateRole || role == AttachedRole);
    // leave() sees the old values and enter() sees the new ones: a Waiting row given another state
    // leaves the Waiting bucket and the queue, then counts in its new bucket.
    if (counted)
        ledger->leave(this);
    change(value, role);
    if (counted)
        ledger->enter(this);
    emitDataChanged();
}

void TransferItem::change(const QVariant &value, int role)
{
    switch (role) {
    case TaskIdRole: taskId = value.toInt(); break;
    case ProgressRole: progress = value.toInt(); break;
    case TaskFlagsRole: flags = value.toInt(); break;
    case RemoteIdRole: remoteId = value.toLongLong(); break;
    case FilePathRole: filePath = value.toString(); break;
    case FileSizeRole: fileSize = value.toLongLong(); break;
    case TaskStateRole: taskState = value.toInt(); break;
    case TransferredRole:
        transferred = value.toLongLong();
        // An invalid value clears hasBytes, so both byte roles read empty again; TotalBytesRole
        // can only set it.
        hasBytes = value.isValid();
        break;
    case TotalBytesRole:
        totalBytes = value.toLongLong();
        hasBytes = hasBytes || value.isValid();
        break;
    case AttachedRole: attached = value.toBool(); break;
    default: break;
    }
}

void TransferItem::resetBytes()
{
    // Unlike setData, this emits no dataChanged.
    if (!hasBytes)
        return;
    hasBytes = false;
    transferred = 0;
    totalBytes = 0;
}
