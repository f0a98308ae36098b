// The error codes of the Windows 9x device installer (SETUPX) and their
// texts, as zvreg16 logs them.
#pragma once

enum di_error : unsigned {
    di_error_base = 500,
    err_di_invalid_device_id = di_error_base,
    err_di_invalid_compatible_device_list,
    err_di_reg_api,
    err_di_low_mem,
    err_di_bad_dev_info,
    err_di_invalid_class_installer,
    err_di_do_default,
    err_di_user_cancel,
    err_di_nofilecopy,
    err_di_bad_class_info,
    err_di_bad_inf,
    err_di_bad_movedev_params,
    err_di_no_inf,
    err_di_bad_propchange_params,
    err_di_bad_selectdevice_params,
    err_di_bad_removedevice_params,
    err_di_bad_enableclass_params,
    err_di_fail_query,
    err_di_api_error,
    err_di_bad_path,
    err_di_bad_unremovedevice_params,
    err_di_noupdate,
    err_di_nodate,
    err_di_noversion,
    err_di_dont_upgrade,
    err_di_no_digitalsig_catalog,
    err_di_no_digitalsig_inf,
    err_di_no_digitalsig_file,
    di_error_end,
};

// The text of a device-installer error code; null for any other code.
const char *di_error_text(unsigned code);
