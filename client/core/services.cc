// The table of services that the top of the library installs for the core.
#include "core/services.h"

#include <atomic>
#include <stdexcept>

namespace {

// Written once at load time, read by every thread afterwards.
std::atomic<const TzServices*> g_services{nullptr};

}  // namespace

void InstallServices(const TzServices& services) {
  g_services.store(&services, std::memory_order_release);
}

const TzServices& Services() {
  const TzServices* services = g_services.load(std::memory_order_acquire);
  if (services == nullptr) throw std::logic_error("the library's services are not installed");
  return *services;
}
