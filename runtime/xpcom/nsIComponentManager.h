#pragma once

#include "runtime/xpcom/nsIFactory.h"
#include "runtime/xpcom/nsISupports.h"

class nsIFile;

// Creates objects of the registered classes, by class ID or contract ID.
class nsIComponentManager : public nsISupports {
 public:
  static constexpr nsIID kIID = {0xb15ee0e7, 0xf043, 0x41c6, {0xae, 0x31, 0x9d, 0x82, 0xd6, 0x4e, 0x6e, 0x0a}};

  virtual nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) = 0;
  virtual nsresult GetClassObjectByContractID(const char* contractId, const nsIID& iid, void** result) = 0;
  virtual nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid, void** result) = 0;
  virtual nsresult CreateInstanceByContractID(const char* contractId, nsISupports* outer, const nsIID& iid,
                                              void** result) = 0;

 protected:
  ~nsIComponentManager() = default;
};

// Hands out the one object of a service class, created on first request.
class nsIServiceManager : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x5cb9cf2e, 0x5106, 0x4c64, {0x99, 0x53, 0xb2, 0xcb, 0x22, 0xa6, 0x2b, 0xe2}};

  virtual nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) = 0;
  virtual nsresult GetServiceByContractID(const char* contractId, const nsIID& iid, void** result) = 0;
  virtual nsresult IsServiceInstantiated(const nsCID& cid, const nsIID& iid, bool* result) = 0;
  virtual nsresult IsServiceInstantiatedByContractID(const char* contractId, const nsIID& iid, bool* result) = 0;

 protected:
  ~nsIServiceManager() = default;
};

// Where classes are made known to the component manager.
class nsIComponentRegistrar : public nsISupports {
 public:
  static constexpr nsIID kIID = {0xa276ccdc, 0x014e, 0x4ac5, {0xb4, 0xde, 0x7a, 0xbb, 0xbb, 0x78, 0xcf, 0x63}};

  // Registers `factory` for `cid`, and `contractId` (when given) as a name
  // of `cid`. A null factory only adds the contract ID to a class already
  // registered.
  virtual nsresult RegisterFactory(const nsCID& cid, const char* className, const char* contractId,
                                   nsIFactory* factory) = 0;
  virtual nsresult UnregisterFactory(const nsCID& cid, nsIFactory* factory) = 0;
  virtual nsresult IsCIDRegistered(const nsCID& cid, bool* result) = 0;
  virtual nsresult IsContractIDRegistered(const char* contractId, bool* result) = 0;

 protected:
  ~nsIComponentRegistrar() = default;
};

// The module of an old-style component library, as its NSGetModule returns
// it: hands out class factories and registers its classes.
class nsIModule : public nsISupports {
 public:
  static constexpr nsIID kIID = {0x0e732993, 0xb222, 0x4d7e, {0x90, 0x3c, 0x16, 0xf3, 0x66, 0x90, 0x8f, 0xfa}};

  virtual nsresult GetClassObject(nsIComponentManager* manager, const nsCID& cid, const nsIID& iid,
                                  void** result) = 0;
  virtual nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderString,
                                const char* type) = 0;
  virtual nsresult UnregisterSelf(nsIComponentManager* manager, nsIFile* location,
                                  const char* loaderString) = 0;
  virtual nsresult CanUnload(nsIComponentManager* manager, bool* result) = 0;

 protected:
  ~nsIModule() = default;
};

// The signature of a library's NSGetModule.
typedef nsresult (*NSGetModuleProc)(nsIComponentManager* manager, nsIFile* location, nsIModule** result);
