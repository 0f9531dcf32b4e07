/*
 * Keeps services in the order they were registered and scans the names for a duplicate before each
 * append; the sorted name list is a copy, so sorting it leaves the stored order alone.
 */
#include "service/envelope/registrar.h"

#include <algorithm>

#include "common/text/quote.h"
#include "service/logging/logging.h"

namespace envelope {

void ServiceRegistrar::RegisterService(ServiceDesc desc) {
  for (const ServiceDesc& s : services_) {
    if (s.name == desc.name) {
      logging::SevereExit(common::Error::New(
          "grpc: Server.RegisterService found duplicate service registration for " +
          common::Quote(desc.name)));
    }
  }
  services_.push_back(std::move(desc));
}

std::vector<std::string> ServiceRegistrar::ServiceNames() const {
  std::vector<std::string> names;
  for (const ServiceDesc& s : services_) names.push_back(s.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace envelope
