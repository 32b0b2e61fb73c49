#include "app/unLumora.h"

void TfmLumora::prApplySkin() {}
