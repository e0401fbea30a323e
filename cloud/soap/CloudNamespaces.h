#pragma once

struct Namespace;

namespace vantu {

// The XML namespace table of the cloud service: SOAP-ENV, SOAP-ENC, xsi, xsd
// and ns1 (the service namespace). Envelope and encoding carry the SOAP 1.2
// URIs and accept the SOAP 1.1 ones on input. The SOAP runtime also finds
// the table under its global name `namespaces`, which this unit defines for
// the whole program.
const Namespace* CloudNamespaces();

// The service namespace URI, "http://service.vantu.cn/". The action of an
// operation is this URI followed by the operation's name.
extern const char kCloudServiceNamespace[];

}  // namespace vantu
