#include "cloud/soap/CloudNamespaces.h"

// Defines the global table `namespaces` that the SOAP runtime library refers to.
#include "cloud/soap/CloudService.nsmap"

namespace vantu {

const char kCloudServiceNamespace[] = "http://service.vantu.cn/";

const Namespace* CloudNamespaces() { return namespaces; }

}  // namespace vantu
