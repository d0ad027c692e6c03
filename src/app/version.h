#pragma once

// The version of this build, as the application object and the User-Agent
// report it.
constexpr char kApplicationVersion[] = "3.2.90.974";
