#pragma once

// Makes the pictures and the icon linked into the program reachable under ":/resources".
void InitResources();
