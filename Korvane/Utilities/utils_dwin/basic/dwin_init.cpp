/*
 * Holds the library's one global state and takes it from start to teardown. dwin_init resets the
 * page state, runs the start function of each widget kind and sets the init flag last; a further
 * call is refused until dwin_deinit has cleared that flag. Teardown frees whatever is linked on
 * the lists, so the records there belong to the library.
 */
#include "Utilities/utils_dwin/basic/dwin_init.h"

#include "Utilities/utils_dwin/basic/dwin_adapt.h"
#include "Utilities/utils_dwin/basic/dwin_parse.h"
#include "Utilities/utils_dwin/widgets/dwin_widgets.h"

// Each list head points to itself, which the loops over these lists take as empty.
dwin_lib dwin = {0,
                 {&dwin.page_list, &dwin.page_list},
                 0,
                 nullptr,
                 {&dwin.obj_list, &dwin.obj_list},
                 {&dwin.parse_list, &dwin.parse_list},
                 0,
                 0};

uint16_t dwin_page_id = 0;

int dwin_init() {
    if (dwin.init == 1) {
        dwin_print("The dwin lib initialized.");
        return 7;
    }
    // Pages and widgets created before the start (the lists are valid from program start) stay.
    dwin.cur_page = nullptr;
    dwin.page_shown = 0;
    dwin_print("Welcome to the dwin \33[32mv%ld.%ld.%ld\33[0m lib.\n", DWIN_LIB_VERSION_MAJOR, DWIN_LIB_VERSION_MINOR,
               DWIN_LIB_VERSION_PATCH);
    dwin_print("dwin_widgets_init begin ...");
    dwin_button_init();
    dwin_scale_init();
    dwin_gbk_init();
    dwin_gbk_input_init();
    dwin_num_init();
    dwin_num_input_init();
    dwin_qrcode_init();
    dwin_icon_init();
    dwin_interface_init();
    dwin_curve_init();
    dwin_print("dwin_widgets_init over  ...");
    dwin.init = 1;
    return 0;
}

namespace {
// Every record on the library's lists begins with its link.
void free_all(dwin_list* head) {
    // The head is read anew on each pass because the record just handled is already freed.
    while (!dwin_list_empty(head)) {
        dwin_list* n = head->next;
        dwin_list_remove(n);
        dwin_free(n);
    }
}
}  // namespace

void dwin_deinit() {
    // Widgets go before their pages: the head of a page's widget list lies inside the page record
    // and is lost once that is freed.
    for (dwin_list* n = dwin.page_list.next; n != &dwin.page_list; n = n->next)
        free_all(&reinterpret_cast<dwin_page*>(n)->obj_list);
    free_all(&dwin.page_list);
    free_all(&dwin.obj_list);
    free_all(&dwin.parse_list);
    dwin.init = 0;
    dwin.page_num = 0;
    dwin.parse_num = 0;
    dwin.cur_page = nullptr;
    dwin.page_shown = 0;
    dwin_page_id = 0;
}

int dwin_run(uint16_t id) {
    // dwin_page_id changes only after the jump returns, so code running during the jump still sees
    // the previous request.
    const int r = dwin_page_jump_id(id);
    dwin_page_id = id;
    return r;
}
