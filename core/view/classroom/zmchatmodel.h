#pragma once

#include <QAbstractListModel>
#include <QMetaType>
#include <QString>
#include <QVector>

// One line of the classroom chat.
struct ZmChatInfo
{
    QString text;
    bool own = false; // drawn on the own side (right), else on the other side (left)
};

Q_DECLARE_METATYPE(ZmChatInfo)

// The chat's lines, oldest first. data() yields a line as a ZmChatInfo for
// Qt::UserRole and Qt::EditRole, nothing for any other role: a view draws the
// lines only through ZmChatDelegate, which shows the text as plain text.
class ZmChatModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ZmChatModel(QObject *parent = nullptr);
    ~ZmChatModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void addChatInfo(const ZmChatInfo &info);
    // Tells the views to lay out and draw every line anew.
    void refresh();
    void clear();

    ZmChatInfo chatInfo(int row) const;

private:
    QVector<ZmChatInfo> m_lines;
};
