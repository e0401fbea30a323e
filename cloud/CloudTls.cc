#include "cloud/CloudTls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "cloud/soap/soapH.h"

namespace vantu {

namespace {

void InitTlsLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { soap_ssl_init(); });
}

std::string FaultText(struct soap* soap) {
  const char** detail = soap_faultdetail(soap);
  const char* text = *soap_faultstring(soap);
  std::string out = text != nullptr ? text : "TLS set-up failed";
  if (detail != nullptr && *detail != nullptr) out += std::string(": ") + *detail;
  return out;
}

// The library's own host-name check, on top of the runtime's: the name must
// match a DNS name of the certificate (or, for an address, one of its IP
// addresses) during chain verification, with no partial wildcards.
bool RequireHost(SSL_CTX* context, const std::string& host) {
  if (host.empty()) return false;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return true;
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

}  // namespace

bool SetUpTlsClient(struct soap* soap, const std::string& host, const std::string& pinnedCertificateFile,
                    std::string* error) {
  InitTlsLibrary();
  unsigned short flags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3;
  const char* caFile = nullptr;
  if (!pinnedCertificateFile.empty()) {
    flags |= SOAP_SSL_NO_DEFAULT_CA_PATH;
    caFile = pinnedCertificateFile.c_str();
  }
  if (soap_ssl_client_context(soap, flags, nullptr, nullptr, caFile, nullptr, nullptr) != SOAP_OK) {
    *error = FaultText(soap);
    return false;
  }
  if (soap->ctx == nullptr || !RequireHost(soap->ctx, host)) {
    *error = "cannot set the host name to verify: " + host;
    return false;
  }
  return true;
}

}  // namespace vantu
