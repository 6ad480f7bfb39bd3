/*
 * Stores the chat lines in order and serves them to Qt's views as a flat list. Adding appends one
 * row between the begin and end calls, refresh() asks for a new layout, and clear() resets the
 * list.
 */
#include "zmchatmodel.h"

ZmChatModel::ZmChatModel(QObject *parent)
    : QAbstractListModel(parent)
{
    qRegisterMetaType<ZmChatInfo>("ZmChatInfo");
}

ZmChatModel::~ZmChatModel() = default;

int ZmChatModel::rowCount(const QModelIndex &parent) const
{
    // A line has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : m_lines.size();
}

QVariant ZmChatModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= m_lines.size())
        return QVariant();
    if (role != Qt::UserRole && role != Qt::EditRole)
        return QVariant();
    return QVariant::fromValue(m_lines.at(index.row()));
}

void ZmChatModel::addChatInfo(const ZmChatInfo &info)
{
    const int row = m_lines.size();
    beginInsertRows(QModelIndex(), row, row);
    m_lines.append(info);
    endInsertRows();
}

void ZmChatModel::refresh()
{
    // The height of a line depends on the view's width: a layout change makes
    // the views measure every line again.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ZmChatModel::clear()
{
    beginResetModel();
    m_lines.clear();
    endResetModel();
}

ZmChatInfo ZmChatModel::chatInfo(int row) const
{
    // A row outside the list gives an empty line instead of failing.
    return row >= 0 && row < m_lines.size() ? m_lines.at(row) : ZmChatInfo();
}
