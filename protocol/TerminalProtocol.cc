/*
 * Defines the identification texts that the protocol header declares.
 */
#include "protocol/TerminalProtocol.h"

namespace vantu {

const char kClientTag[] = "VANTUCLIENT";
const char kHostTag[] = "VANTUHOST";
const char kWrongProbeTag[] = "Error Key";

}  // namespace vantu
