#include "app/unLumora.h"

void TfmLumora::sbSearchClick() {}
void TfmLumora::cbKeysKeyDown(int &, Qt::KeyboardModifiers) {}
void TfmLumora::cbSiteSelect() {}
