#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace httplib {
class Server;
}

class DevSchoolState;
class DevSchoolFaults;

// One area of the services (API, storage, relay...). A module adds its routes
// to both the HTTP and the HTTPS server, and may run something of its own.
class DevSchoolModule
{
public:
    virtual ~DevSchoolModule();
    virtual void installRoutes(httplib::Server &server) = 0;
    virtual bool start() { return true; }
    virtual void stop() {}
};

// The local school services. Listens on 127.0.0.1 only.
class DevSchool
{
public:
    struct Options
    {
        quint16 httpPort = 0;   // 0: any free port
        quint16 httpsPort = 0;  // 0: any free port
        QString dataDir;        // empty: a temporary folder removed with the object
        bool seedDemo = true;   // seed demo accounts, lessons and a courseware package
        QString coursewareDir;  // demo courseware package folder; empty: the one the build made
        bool media = false;     // start the SFU and the live media broker
    };

    DevSchool();
    explicit DevSchool(const Options &options);
    ~DevSchool();

    bool start();
    void stop();

    quint16 httpPort() const;
    quint16 httpsPort() const;
    QString baseUrl() const;      // "http://127.0.0.1:<port>"
    QString httpsBaseUrl() const; // "https://127.0.0.1:<port>"
    QString dataDir() const;
    QString caCertificatePath() const; // the certificate that clients trust for HTTPS
    QString apiBaseUrl() const;        // base address of the school API (HTTPS), ends with "/"

    DevSchoolState &state();
    DevSchoolFaults &faults();

    template<typename T>
    T *module() const
    {
        for (const auto &m : m_modules)
            if (auto *t = dynamic_cast<T *>(m.get()))
                return t;
        return nullptr;
    }

private:
    struct Private;
    std::unique_ptr<Private> d;
    std::vector<std::unique_ptr<DevSchoolModule>> m_modules;
};
