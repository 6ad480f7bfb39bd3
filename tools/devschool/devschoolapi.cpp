#include "devschool.h"
#include "devschoolstate.h"

#include <httplib.h>

namespace {
// The school's HTTP API.
class DevSchoolApi : public DevSchoolModule
{
public:
    explicit DevSchoolApi(DevSchoolState &state) : m_state(state) {}

    void installRoutes(httplib::Server &server) override
    {
        server.Get("/health", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("{\"status\":\"ok\"}", "application/json");
        });
    }

private:
    DevSchoolState &m_state;
};
} // namespace

std::unique_ptr<DevSchoolModule> makeDevSchoolApi(DevSchoolState &state)
{
    return std::make_unique<DevSchoolApi>(state);
}
