// The component library as the runtime loads it: its module table, its one
// object, and the older NSGetModule entry point.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "component/nsIVantuData.h"
#include "runtime/core/Runtime.h"
#include "runtime/xpcom/nsICategoryManager.h"
#include "runtime/xpcom/nsITimer.h"
#include "runtime/xpcom/nsXPCOM.h"
#include "testing/TestFolder.h"

namespace vantu {
namespace {

// The program's component folder; Runtime::Start is pointed at it so that the runtime loads the
// library through its module table.
const std::string kComponents = std::string(VANTU_PROGRAM_DIR) + "/components";

// Each test gets its own folder as TMPDIR and XDG_DATA_HOME, and TearDown shuts the runtime down,
// so every test starts the runtime afresh.
class VantuModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The component's user files and log go to a folder of this test.
    ASSERT_FALSE(folder_.path().empty());
    // An unset TMPDIR is kept as "" and TearDown then unsets it rather than setting it back.
    const char* tmp = ::getenv("TMPDIR");
    savedTmp_ = tmp != nullptr ? tmp : "";
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    // The runtime goes first, so whatever it does on shutdown still runs with the test's folders
    // in the environment.
    Runtime::Shutdown();
    if (savedTmp_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", savedTmp_.c_str(), 1);
    }
    ::unsetenv("XDG_DATA_HOME");
  }

  // A new instance by the component's contract ID; a non-null `outer` asks for aggregation. The
  // manager's result code is returned as it is.
  nsresult Create(const nsIID& iid, nsISupports* outer, void** result) {
    ComPtr<nsIComponentManager> components;
    NS_GetComponentManager(components.StartAssignment());
    return components->CreateInstanceByContractID(kVantuDataContractId, outer, iid, result);
  }

  TestFolder folder_{"module"};
  std::string savedTmp_;
};

// Two creations give the same pointer: requests share one object rather than getting a new one
// each.
TEST_F(VantuModuleTest, EveryRequestGetsTheOneObject) {
  ASSERT_TRUE(Runtime::Start(kComponents, nullptr));
  ComPtr<nsIVantuData> first;
  ComPtr<nsIVantuData> second;
  ASSERT_EQ(Create(NS_GET_IID(nsIVantuData), nullptr, first.ReceiveVoid()), NS_OK);
  ASSERT_EQ(Create(NS_GET_IID(nsIVantuData), nullptr, second.ReceiveVoid()), NS_OK);
  EXPECT_EQ(first.get(), second.get());

  // Releasing one reference leaves the object usable through the other.
  first.reset();
  nsString id;
  EXPECT_EQ(second->GetCompanyId(id), NS_OK);
  EXPECT_EQ(id.Value(), u"0");  // no cloud configured here
  nsString anything(u"x");
  // Reserved answers NS_ERROR_NOT_IMPLEMENTED whatever its argument.
  EXPECT_EQ(second->Reserved(anything), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(VantuModuleTest, RefusesAggregationAndForeignInterfaces) {
  ASSERT_TRUE(Runtime::Start(kComponents, nullptr));
  ComPtr<nsIVantuData> object;
  ASSERT_EQ(Create(NS_GET_IID(nsIVantuData), nullptr, object.ReceiveVoid()), NS_OK);

  // Preset to a non-null value, so the check below shows that a failed QueryInterface writes
  // nullptr rather than leaving the pointer as it was.
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(NS_GET_IID(nsITimer), &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  ComPtr<nsISupports> base;
  EXPECT_EQ(object->QueryInterface(NS_GET_IID(nsISupports), base.ReceiveVoid()), NS_OK);

  result = reinterpret_cast<void*>(1);
  // Passing the object itself as `outer` asks for aggregation; creation is refused and the result
  // is again set to nullptr.
  EXPECT_EQ(Create(NS_GET_IID(nsIVantuData), object.get(), &result), NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);
}

// The files are aged through their modification times, not the timestamps in their names: the
// one-day file is kept although its name looks old. Creating the object deletes the component's
// own logs older than a week and leaves the host service's logs.
TEST_F(VantuModuleTest, TheComponentsLogFolderLosesItsWeekOldFiles) {
  const std::string logs = folder_.path() + "/pelmo_logs/";
  ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
  const std::time_t now = std::time(nullptr);
  const struct {
    const char* name;
    int days;
    bool kept;
  } files[] = {
      {"pelmo.pc.user.log.INFO.20231101-101010.1", 8, false},
      {"pelmo.pc.user.log.INFO.20231108-101010.2", 1, true},
      {"VantuService.pc.root.log.INFO.20231101-101010.3", 8, true},  // the host service's own
  };
  for (const auto& file : files) {
    const std::string path = logs + file.name;
    ASSERT_TRUE(std::ofstream(path) << "line\n");
    // 8 days is 691200 seconds before now, past a week; 1 day is 86400.
    const std::time_t when = now - file.days * 24 * 60 * 60;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Started only after the files are aged, so the trim seen at creation acts on them.
  ASSERT_TRUE(Runtime::Start(kComponents, nullptr));
  ComPtr<nsIVantuData> object;
  ASSERT_EQ(Create(NS_GET_IID(nsIVantuData), nullptr, object.ReceiveVoid()), NS_OK);
  // Both ways are checked: a kept file that vanished or an old one that survived fails, with the
  // file's name in the message.
  for (const auto& file : files) EXPECT_EQ(::access((logs + file.name).c_str(), F_OK) == 0, file.kept) << file.name;
}

// With an empty component folder the table loads nothing, so the class exists only through the
// library opened here and its NSGetModule.
TEST_F(VantuModuleTest, OldEntryPointRegistersTheSameClassAndCannotBeUndone) {
  ASSERT_TRUE(Runtime::Start("", nullptr));  // nothing loaded by the table
  // RTLD_LOCAL keeps the library's symbols out of the global scope; NSGetModule is looked up on
  // this handle with dlsym.
  void* library = dlopen((kComponents + "/libvantudata.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getModule = reinterpret_cast<NSGetModuleProc>(dlsym(library, "NSGetModule"));
  ASSERT_NE(getModule, nullptr);

  ComPtr<nsIComponentManager> manager;
  NS_GetComponentManager(manager.StartAssignment());
  ComPtr<nsIModule> module;
  ASSERT_EQ(getModule(manager.get(), nullptr, module.StartAssignment()), NS_OK);
  // RegisterSelf puts the class, its contract and its category entry into the running component
  // manager.
  ASSERT_EQ(module->RegisterSelf(manager.get(), nullptr, nullptr, nullptr), NS_OK);
  EXPECT_EQ(module->UnregisterSelf(manager.get(), nullptr, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  // Starts true, so the false checked below must have been written by CanUnload.
  bool canUnload = true;
  EXPECT_EQ(module->CanUnload(manager.get(), &canUnload), NS_OK);
  EXPECT_FALSE(canUnload);

  ComPtr<nsIFactory> factory;
  EXPECT_EQ(module->GetClassObject(manager.get(), kVantuDataCid, NS_GET_IID(nsIFactory), factory.ReceiveVoid()),
            NS_OK);
  ComPtr<nsIServiceManager> services;
  NS_GetServiceManager(services.StartAssignment());
  ComPtr<nsICategoryManager> categories;
  services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                   categories.ReceiveVoid());
  char* contract = nullptr;
  // The entry comes from the module table's category row; its value is the contract ID.
  ASSERT_EQ(categories->GetCategoryEntry("my-category", "my-key", &contract), NS_OK);
  EXPECT_STREQ(contract, kVantuDataContractId);
  // The entry string is allocated by the category manager and the caller frees it.
  moz_free(contract);
  ComPtr<nsIVantuData> object;
  // Creation by contract ID now succeeds, though the runtime started with no component folder.
  EXPECT_EQ(Create(NS_GET_IID(nsIVantuData), nullptr, object.ReceiveVoid()), NS_OK);
}

}  // namespace
}  // namespace vantu
