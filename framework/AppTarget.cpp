/*
 * Holds the current application object's address from its construction until its destruction.
 */
#include "framework/AppTarget.h"

namespace {

CAppTarget* current = nullptr;

}  // namespace

CAppTarget::CAppTarget() {
    current = this;
}

CAppTarget::~CAppTarget() {
    current = nullptr;
}

CAppTarget* CAppTarget::Current() {
    return current;
}
