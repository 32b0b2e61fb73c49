/*
 * Defines the window's handler for sbAbout, with an empty body.
 */
#include "app/unLumora.h"

void TfmLumora::sbAboutClick() {}
