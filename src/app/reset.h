#pragma once

// The application reset: signs out, removes the program's data and settings
// and starts it afresh. So far the request is logged; the removal comes with
// the reset.
void run_reset_script();
