/*
 * Declares the interfaces first and then the classes that implement them around three registries:
 * View for observers and mediators, Model for proxies, Controller for commands. Mediators and
 * commands are also notifiers, so they can answer one notification by sending another, and they
 * reach shared proxies by name through the Facade. Since the registries hold raw pointers, a
 * registered object has to outlive its registration.
 */
#pragma once

// A small notification framework: named notifications with an RmAny body go
// through the process-wide Facade to the observer and the command registered
// for their name. Nothing here owns what is registered with it.

#include "fasolt_global.h"
#include "rmany.h"

#include <QList>
#include <QMap>
#include <QString>

// Lets the interfaces below name one another by pointer before their definitions.
class INotification;
class IObserver;
class IMediator;
class IProxy;
class ICommand;

// Both getters return references, so an implementation has to store the name and the body rather
// than compute them on the call.
class FASOLT_EXPORT INotification
{
public:
    // Declaring a copy constructor suppresses the implicit default one, so it is requested here;
    // the interfaces below that declare one do the same.
    INotification() = default;
    // There is no data to copy at this level; a derived class copies its own members, as
    // Notification does.
    INotification(const INotification &) {}
    INotification &operator=(const INotification &) { return *this; }
    virtual const QString &getNotificationName() const = 0;
    virtual const RmAny &getBody() const = 0;
};

class FASOLT_EXPORT INotifier
{
public:
    INotifier() = default;
    INotifier(const INotifier &) {}
    INotifier &operator=(const INotifier &) { return *this; }
    virtual void sendNotification(const QString &name, const RmAny &body) = 0;
};

class FASOLT_EXPORT IObserver
{
public:
    IObserver() = default;
    IObserver(const IObserver &) {}
    IObserver &operator=(const IObserver &) { return *this; }
    // Runs inside the sender's call: the sender continues only after this returns, and the
    // notification may be gone by then.
    virtual void handleNotification(INotification *notification) = 0;
};

// The Controller executes the same registered object for each matching notification, so any state
// a command keeps carries over from one run to the next.
class FASOLT_EXPORT ICommand
{
public:
    ICommand() = default;
    ICommand(const ICommand &) {}
    ICommand &operator=(const ICommand &) { return *this; }
    virtual void execute(INotification *notification) = 0;
};

class FASOLT_EXPORT IProxy
{
public:
    IProxy() = default;
    IProxy(const IProxy &) {}
    IProxy &operator=(const IProxy &) { return *this; }
    // Serves as the key in the Model and is asked for both on registering and on removing, so it
    // must not change in between.
    virtual const QString &getProxyName() const = 0;
};

// The view component a mediator is attached to; the framework only keeps the pointer.
class FASOLT_EXPORT IViewCompoent
{
public:
    IViewCompoent() = default;
    IViewCompoent(const IViewCompoent &) {}
    IViewCompoent &operator=(const IViewCompoent &) { return *this; }
    // Virtual, so deleting a component through this type runs the derived destructor too.
    virtual ~IViewCompoent();
};

// Holds its own copies of name and body. Copying the body clones the held value, so reassigning
// the sender's RmAny afterwards does not show here.
class FASOLT_EXPORT Notification : public INotification
{
public:
    Notification(const QString &name, const RmAny &body);
    Notification(const Notification &other);
    Notification &operator=(const Notification &other);
    const QString &getNotificationName() const override;
    const RmAny &getBody() const override;
    virtual ~Notification();

private:
    QString name;
    RmAny body;
};

// Keeps no state: each send goes through Facade::instance(), so a notifier needs no setup before
// its first use.
class FASOLT_EXPORT Notifier : public INotifier
{
public:
    Notifier() = default;
    Notifier(const Notifier &) = default;
    Notifier &operator=(const Notifier &) = default;
    void sendNotification(const QString &name, const RmAny &body) override;
    virtual ~Notifier();
};

// Joins both directions: it sends as a Notifier and receives as an IObserver, which is why the
// View can enter it among its observers.
class FASOLT_EXPORT IMediator : public Notifier, public IObserver
{
public:
    IMediator() = default;
    IMediator(const IMediator &) = default;
    IMediator &operator=(const IMediator &) = default;
    using Notifier::sendNotification;
    virtual ~IMediator();
    virtual void appendNotification(const QString &name) = 0;
    virtual const QList<QString> &getNotificationList() const = 0;
    virtual const QString &getMediatorName() const = 0;
    virtual void setViewCompoent(IViewCompoent *component) = 0;
    // A component does not report its own destruction, so the mediator learns of it only through
    // this call; until then it keeps the old pointer.
    virtual void onViewCompoentDestroy() = 0;
};

// Gathers the registrations that the three registries divide among them. The queries hasObserver()
// and hasCommand() are not offered here.
class FASOLT_EXPORT IFacade
{
public:
    IFacade() = default;
    IFacade(const IFacade &) {}
    IFacade &operator=(const IFacade &) { return *this; }
    virtual void registObserver(const QString &name, IObserver *observer) = 0;
    virtual void removeObserver(const QString &name) = 0;
    // In Facade this reaches the command of that name as well as the observer.
    virtual void notifiObserver(INotification *notification) = 0;
    virtual void registMediator(IMediator *mediator) = 0;
    virtual void removeMediator(IMediator *mediator) = 0;
    virtual IMediator *getMediator(const QString &name) = 0;
    virtual void registProxy(IProxy *proxy) = 0;
    virtual void removeProxy(IProxy *proxy) = 0;
    virtual IProxy *getProxy(const QString &name) = 0;
    virtual void registCommand(const QString &name, ICommand *command) = 0;
    virtual void removeCommand(const QString &name) = 0;
};

class FASOLT_EXPORT IView
{
public:
    IView() = default;
    IView(const IView &) {}
    IView &operator=(const IView &) { return *this; }
    virtual void registObserver(const QString &name, IObserver *observer) = 0;
    virtual void removeObserver(const QString &name) = 0;
    virtual bool hasObserver(const QString &name) = 0;
    virtual void notifiObserver(INotification *notification) = 0;
    virtual void registMediator(IMediator *mediator) = 0;
    // Before a mediator is destroyed, removeObserver() is needed for each of its names too, as
    // this call takes out only the mediator entry.
    virtual void removeMediator(IMediator *mediator) = 0;
    virtual IMediator *getMediator(const QString &name) = 0;
};

class IModel
{
public:
    virtual void registProxy(IProxy *proxy) = 0;
    virtual void removeProxy(IProxy *proxy) = 0;
    virtual IProxy *getProxy(const QString &name) = 0;
};

class IController
{
public:
    virtual void registCommand(const QString &name, ICommand *command) = 0;
    virtual void removeCommand(const QString &name) = 0;
    virtual void executeCommand(INotification *notification) = 0;
    virtual bool hasCommand(const QString &name) = 0;
};

// Leaves execute() pure, so a concrete command derives from it. A notification sent from within
// execute() is delivered completely before execute() goes on.
class FASOLT_EXPORT Command : public ICommand, public Notifier
{
public:
    IProxy *getProxy(const QString &name);
};

// Usable as it stands or as a base for proxies that add data. The name is given at construction
// and has no setter, which keeps it fit as a key.
class FASOLT_EXPORT Proxy : public IProxy
{
public:
    explicit Proxy(const QString &name);
    const QString &getProxyName() const override;
    virtual ~Proxy();

private:
    QString proxyName;
};

// Still abstract, because handleNotification() is left to the derived class.
class FASOLT_EXPORT Mediator : public IMediator
{
public:
    explicit Mediator(const QString &name);
    void appendNotification(const QString &name) override;
    const QList<QString> &getNotificationList() const override;
    const QString &getMediatorName() const override;
    void setViewCompoent(IViewCompoent *component) override;
    void onViewCompoentDestroy() override;
    IProxy *getProxy(const QString &name);

private:
    // May hold a name twice without harm: the second registration puts the same observer under the
    // same key.
    QList<QString> notificationList;
    QString mediatorName;
    // Not owned; null before setViewCompoent() and again after onViewCompoentDestroy().
    IViewCompoent *viewCompoent = nullptr;
};

class FASOLT_EXPORT View : public IView
{
public:
    void registObserver(const QString &name, IObserver *observer) override;
    void removeObserver(const QString &name) override;
    bool hasObserver(const QString &name) override;
    void notifiObserver(INotification *notification) override;
    void registMediator(IMediator *mediator) override;
    void removeMediator(IMediator *mediator) override;
    IMediator *getMediator(const QString &name) override;
    virtual ~View();

private:
    // Keyed by notification name; a mediator appears once for each distinct name it lists, next to
    // observers registered directly.
    QMap<QString, IObserver *> observers;
    // Keyed by mediator name, so these keys cannot clash with the notification names above.
    QMap<QString, IMediator *> mediators;
};

class FASOLT_EXPORT Model : public IModel
{
public:
    void registProxy(IProxy *proxy) override;
    void removeProxy(IProxy *proxy) override;
    IProxy *getProxy(const QString &name) override;
    virtual ~Model();

private:
    QMap<QString, IProxy *> proxies;
};

class FASOLT_EXPORT Controller : public IController
{
public:
    void registCommand(const QString &name, ICommand *command) override;
    void removeCommand(const QString &name) override;
    void executeCommand(INotification *notification) override;
    bool hasCommand(const QString &name) override;
    virtual ~Controller();

private:
    // Kept apart from the View's observers, so one name can have both an observer and a command.
    QMap<QString, ICommand *> commands;
};

class FASOLT_EXPORT Facade : public IFacade
{
public:
    static Facade &instance();

    Facade(const Facade &other);
    Facade &operator=(const Facade &other);

    void registObserver(const QString &name, IObserver *observer) override;
    void removeObserver(const QString &name) override;
    void notifiObserver(INotification *notification) override;
    void registMediator(IMediator *mediator) override;
    void removeMediator(IMediator *mediator) override;
    IMediator *getMediator(const QString &name) override;
    void registProxy(IProxy *proxy) override;
    void removeProxy(IProxy *proxy) override;
    IProxy *getProxy(const QString &name) override;
    void registCommand(const QString &name, ICommand *command) override;
    void removeCommand(const QString &name) override;
    virtual ~Facade();

private:
    // Private, so the first Facade can only come from instance(); further ones are copies of it.
    Facade();

    // These three point to process-wide objects that the Facade does not own, so its destructor
    // leaves them alone.
    View *view = nullptr;
    Model *model = nullptr;
    Controller *controller = nullptr;
};
