#include "app/unLumora.h"

void TfmLumora::prReadSettings() {}
void TfmLumora::prWriteSettings() {}
