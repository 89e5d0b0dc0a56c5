// The manager's forms for the whole run: the main form, the port dialog and
// the OFD form, with their state and the main form's port discovery and
// register checks, created at program start in this order and wired
// together.
#pragma once

#include "FormOFD.h"
#include "FormSet.h"
#include "PortDiscovery.h"
#include "RegisterChecks.h"
#include "TFormOFD.h"
#include "TFormSet.h"
#include "TformPortSet.h"

class ManagerForms
{
public:
    explicit ManagerForms(ManagerHost host = ManagerHost::production());

    FormSet formSet;
    PortDiscovery portDiscovery;
    RegisterChecks registerChecks;
    TFormSet window;
    TformPortSet portDialog;
    FormOFD formOFD;
    TFormOFD ofdWindow;

    // Shows the main window in the centre of the screen.
    void show();
};
