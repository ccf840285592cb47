// Web services: utilities, WS-Discovery, WS-Transfer, WS-Eventing, WS-Print, the SOAP dispatcher, job submission and IXA.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_wsUtilInit(void);
int brantle_wsUtilActv(void);
int wsdInit(void);
int wsdActv(void);
int wstransfer_init_brantle(void);
int wseventing_init_brantle(void);
int wstransfer_activate_brantle(void);
int wseventing_activate_brantle(void);
int brantle_wsprintInit(void);
int brantle_wsprintActv(void);
int brantle_dispatcherInit(void);
int brantle_dispatcherActv(void);
int brantleJobSubInit(void);
int brantleJobSubActv(void);
int brantle_ixaInit(void);
int brantle_ixaActv(void);
int xmlfInit(void);
int xdmLibInit(void);

}  // extern "C"
