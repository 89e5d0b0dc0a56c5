// The manager's forms for the whole run: the main form, the port dialog and
// the OFD form, with their state and the main form's port discovery and
// register checks, created at program start in this order and wired
// together.
//
// Naming: the form classes and their members keep the names of the forms they
// stand for (TFormSet, TformPortSet, btnEditClick, lvCom, tmrSrv, ...), not
// the Qt style of the rest of the code base. Administrators' notes, message
// texts and the register's documentation refer to the controls by these names,
// and keeping them one to one makes each handler easy to find from a form.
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
