#include "orvelengine.h"

std::unique_ptr<OrvelBackend> orvelCreateBackend(OrvelEngine *)
{
    return nullptr;
}
