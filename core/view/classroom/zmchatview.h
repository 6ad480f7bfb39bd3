#pragma once

#include "agora/zmagoralivemessagehandler.h"
#include "view/zmcommondialog.h"

#include <QObject>
#include <QSet>
#include <QVector>

namespace Ui {
class ZmChatView;
}

class ZmChatDelegate;
class ZmChatModel;
class ZmChatLineView;

// The classroom's chat pane: the chat lines of the lesson and a text field
// for short texts to every participant ("chatcontrol"). A supervisor's pane
// also has a panel that shows a participant's signalling attributes and asks
// a participant's program for its current logs ("cmdcontrol" "getlog"); every
// pane answers such a request from a supervisor by uploading its log folder
// and telling that supervisor the address ("cmdcontrol" "returnLogUrl").
//
// Lines are shown as plain text whatever they contain. The pane is a child
// widget: its owner places it inside the classroom window.
class ZmChatView : public ZmCommonDialog, public ZmAgoraLiveMessageHandler
{
    Q_OBJECT
public:
    // Longest text of a received line that is kept; the rest is cut.
    static constexpr int MaxPeerTextLength = 1000;
    // Longest attribute answer read, and longest key or value shown of it.
    static constexpr int MaxAttrJsonLength = 64 * 1024;
    static constexpr int MaxAttrTextLength = 200;
    // Longest text the field takes.
    static constexpr int MaxInputLength = 200;

    explicit ZmChatView(QWidget *parent = nullptr);
    ~ZmChatView() override;

    bool accepts(const QString &type) override;
    void handle(const QString &type, const QVariantMap &content, int sender, int userId) override;
    // A log request and its answer are taken only from a sender the
    // signalling service vouched for.
    bool requiresVouchedSender(const QString &type, const QVariantMap &content) const override;

    ZmChatModel *model() const { return m_model; }
    ZmChatDelegate *delegate() const { return m_delegate; }
    ZmChatLineView *lineView() const;

signals:
    void onHideChatView();
    void onRcvMessage();
    void onReadMessage();

public slots:
    // Escape hides the pane like the close button.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isSupervisor() const;
    static QString cutPeerText(const QString &text);
    void addLine(const QString &text, bool own);
    void sendChatMessage();
    void limitInput();
    void closePane();
    void requestUserInfo();
    void requestLog();
    void showUserAttr(const QString &account, const QString &attrJson);
    void showLogUrl(QString url);
    void obeyLogRequest(int sender);
    void replyLogUrl(const QString &url, int classId);
    void copyLine(int row);

    Ui::ZmChatView *m_ui;
    ZmChatDelegate *m_delegate;
    ZmChatModel *m_model;
    // Supervisors whose log request waits for the upload's address.
    QVector<int> m_logAskers;
    // Participants this supervisor asked for their logs, not yet answered.
    QSet<int> m_logAsked;
};
