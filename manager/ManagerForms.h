// The manager's forms for the whole run: the main form and the port dialog,
// with their state, created at program start in this order and wired
// together.
//
// Naming: the form classes and their members keep the names of the forms they
// stand for (TFormSet, TformPortSet, btnEditClick, lvCom, tmrSrv, ...), not
// the Qt style of the rest of the code base. Administrators' notes, message
// texts and the register's documentation refer to the controls by these names,
// and keeping them one to one makes each handler easy to find from a form.
#pragma once

#include "FormSet.h"
#include "TFormSet.h"
#include "TformPortSet.h"

class ManagerForms
{
public:
    explicit ManagerForms(ManagerHost host = ManagerHost::production());

    FormSet formSet;
    TFormSet window;
    TformPortSet portDialog;

    // Shows the main window in the centre of the screen.
    void show();
};
