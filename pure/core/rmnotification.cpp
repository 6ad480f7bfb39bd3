/*
 * Carries a notification from its sender to the receivers registered under its name, as plain
 * nested calls on the sender's thread. sendNotification() builds the notification and hands it to
 * the Facade, which offers it first to the View's observers and then to the Controller's commands.
 * The registries are maps from a name to a raw pointer, where a second registration under a name
 * replaces the first. They use no lock, so callers on several threads have to take turns.
 */
#include "rmnotification.h"

IViewCompoent::~IViewCompoent() = default;

Notification::Notification(const QString &name, const RmAny &body) : name(name), body(body) {}
Notification::Notification(const Notification &other) : INotification(other), name(other.name), body(other.body) {}
Notification &Notification::operator=(const Notification &other)
{
    name = other.name;
    body = other.body;
    return *this;
}
const QString &Notification::getNotificationName() const { return name; }
const RmAny &Notification::getBody() const { return body; }
Notification::~Notification() = default;

void Notifier::sendNotification(const QString &name, const RmAny &body)
{
    // Lives on the stack until every receiver has returned. A receiver that needs the body later
    // must copy it, not keep the pointer.
    Notification notification(name, body);
    Facade::instance().notifiObserver(&notification);
}
Notifier::~Notifier() = default;

IMediator::~IMediator() = default;

IProxy *Command::getProxy(const QString &name) { return Facade::instance().getProxy(name); }

Proxy::Proxy(const QString &name) : proxyName(name) {}
const QString &Proxy::getProxyName() const { return proxyName; }
Proxy::~Proxy() = default;

Mediator::Mediator(const QString &name) : mediatorName(name) {}
// View::registMediator() reads this list once, so a name appended after that is not observed until
// the mediator is registered again.
void Mediator::appendNotification(const QString &name) { notificationList.append(name); }
const QList<QString> &Mediator::getNotificationList() const { return notificationList; }
const QString &Mediator::getMediatorName() const { return mediatorName; }
void Mediator::setViewCompoent(IViewCompoent *component) { viewCompoent = component; }
void Mediator::onViewCompoentDestroy() { viewCompoent = nullptr; }
// Null when no proxy is registered under the name.
IProxy *Mediator::getProxy(const QString &name) { return Facade::instance().getProxy(name); }

// One observer per name: registering A and then B for "x" leaves only B to be called.
void View::registObserver(const QString &name, IObserver *observer) { observers.insert(name, observer); }
void View::removeObserver(const QString &name) { observers.remove(name); }
bool View::hasObserver(const QString &name) { return observers.contains(name); }
void View::notifiObserver(INotification *notification)
{
    // The lookup is over before the handler runs, so a handler may add or remove observers. A name
    // without an observer is passed over silently.
    if (IObserver *observer = observers.value(notification->getNotificationName(), nullptr))
        observer->handleNotification(notification);
}
void View::registMediator(IMediator *mediator)
{
    // A mediator that lists "a" and "b" ends up with one entry here and two in the observers, each
    // replacing whatever was registered for that name.
    mediators.insert(mediator->getMediatorName(), mediator);
    const QList<QString> names = mediator->getNotificationList();
    for (const QString &name : names)
        registObserver(name, mediator);
}
void View::removeMediator(IMediator *mediator)
{
    // Observers registered for the mediator's names stay in place.
    mediators.remove(mediator->getMediatorName());
}
IMediator *View::getMediator(const QString &name) { return mediators.value(name, nullptr); }
View::~View() = default;

void Model::registProxy(IProxy *proxy) { proxies.insert(proxy->getProxyName(), proxy); }
// Removal goes by the proxy's name, not by its address.
void Model::removeProxy(IProxy *proxy) { proxies.remove(proxy->getProxyName()); }
IProxy *Model::getProxy(const QString &name) { return proxies.value(name, nullptr); }
Model::~Model() = default;

void Controller::registCommand(const QString &name, ICommand *command) { commands.insert(name, command); }
void Controller::removeCommand(const QString &name) { commands.remove(name); }
void Controller::executeCommand(INotification *notification)
{
    if (ICommand *command = commands.value(notification->getNotificationName(), nullptr))
        command->execute(notification);
}
bool Controller::hasCommand(const QString &name) { return commands.contains(name); }
Controller::~Controller() = default;

namespace {
// Built on the first call, which spares other static objects any dependence on initialization
// order.
View &processView()
{
    static View view;
    return view;
}
Model &processModel()
{
    static Model model;
    return model;
}
Controller &processController()
{
    static Controller controller;
    return controller;
}
} // namespace

// Calling the three functions here completes their objects before the Facade, so at exit they are
// destroyed after it.
Facade::Facade() : view(&processView()), model(&processModel()), controller(&processController()) {}
// A copy shares the three registries: what is registered through it is also seen through
// instance().
Facade::Facade(const Facade &other)
    : IFacade(other), view(other.view), model(other.model), controller(other.controller)
{
}
Facade &Facade::operator=(const Facade &other)
{
    view = other.view;
    model = other.model;
    controller = other.controller;
    return *this;
}
Facade &Facade::instance()
{
    static Facade facade;
    return facade;
}
void Facade::registObserver(const QString &name, IObserver *observer) { view->registObserver(name, observer); }
void Facade::removeObserver(const QString &name) { view->removeObserver(name); }
void Facade::notifiObserver(INotification *notification)
{
    view->notifiObserver(notification);
    // Looked up only after the observer has returned, so a command which that observer registers
    // for this name already runs for this notification.
    controller->executeCommand(notification);
}
void Facade::registMediator(IMediator *mediator) { view->registMediator(mediator); }
void Facade::removeMediator(IMediator *mediator) { view->removeMediator(mediator); }
IMediator *Facade::getMediator(const QString &name) { return view->getMediator(name); }
void Facade::registProxy(IProxy *proxy) { model->registProxy(proxy); }
void Facade::removeProxy(IProxy *proxy) { model->removeProxy(proxy); }
IProxy *Facade::getProxy(const QString &name) { return model->getProxy(name); }
void Facade::registCommand(const QString &name, ICommand *command) { controller->registCommand(name, command); }
void Facade::removeCommand(const QString &name) { controller->removeCommand(name); }
Facade::~Facade() = default;
