/*
 * Tallies value changes and edit gestures in plain counters, and stores the normalized value read
 * at the moment of each change, so a test can check both how often a control reported and with
 * what.
 */
#pragma once
// Counts what a control reports to its listener.

#include "vstgui/lib/controls/ccontrol.h"
#include "vstgui/lib/controls/icontrollistener.h"

#include <vector>

namespace rvl::test {

struct RecordingListener : VSTGUI::IControlListener {
    int changes = 0;
    int begins = 0;
    int ends = 0;
    std::vector<float> values;

    void valueChanged(VSTGUI::CControl* control) override
    {
        ++changes;
        values.push_back(control->getValueNormalized());
    }
    void controlBeginEdit(VSTGUI::CControl*) override { ++begins; }
    void controlEndEdit(VSTGUI::CControl*) override { ++ends; }
};

} // namespace rvl::test
