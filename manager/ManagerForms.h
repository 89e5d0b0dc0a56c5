// The manager's forms for the whole run: the main form and the port dialog,
// with their state, created at program start in this order and wired
// together.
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
