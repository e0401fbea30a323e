#pragma once

#include <memory>

#include "host/HostUnit.h"

namespace vantu {

// The host unit of the service process (HostServiceProc), put together from
// the process's own objects: its data folder, the DataProc and
// WebServiceClient instances and OfflineService::Instance. Destroying the
// unit tears the host unit down and then destroys those instances.
//
// The data folder: under systemd the service's state folder
// ($STATE_DIRECTORY), whoever is logged in at the console, a database an
// earlier version kept in the console user's folder being moved there once
// (host/unit/EarlierDatabase.h). Otherwise (in the foreground) the console
// user's ~/.local/share/pelmo/ (made when missing, mode 0700, for that
// user). When nobody is logged in at the console, or the folder is refused
// (a link or another user's folder on its way, see platform/OwnedFolder.h;
// logged), the working directory. The data process unit and the cloud
// client are made acting for the console user when there is one, so that
// they read that user's config.json and users.json.
//
// Threads: made and destroyed on the service's control threads.
std::unique_ptr<HostUnit> MakeServiceHostUnit();

}  // namespace vantu
