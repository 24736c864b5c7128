/* Prints the helper header's table of conversions, one a line:
 * IN OUT UP DOWN DELAY_NUM DELAY_DEN. */
#include <stdio.h>

#include "audproc.h"
#include "audproc_util.h"

int main(void) {
    AudProcConversion c;
    int32_t i;
    for (i = 0; audproc_conversion_at(i, &c); ++i)
        printf("%d %d %d %d %d %d\n", (int)c.inRate, (int)c.outRate, (int)c.up, (int)c.down, (int)c.delayNum,
               (int)c.delayDen);
    return 0;
}
