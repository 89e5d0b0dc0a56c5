/* C interface of the register driver library (libzarn10.so), loaded at run
 * time by the automation object. Every entry point is looked up by the name
 * declared here; a library may lack some of them.
 *
 * Conventions:
 * - A handle is an opaque pointer-sized value owned by the library.
 * - Strings are NUL-terminated UTF-16 (libzarn_char) unless said otherwise.
 * - Ids and sizes are 32-bit ints.
 * - String getters ("rule S") take a buffer and its size in characters and
 *   return the size they need in characters, never negative, counting the
 *   terminating NUL. When that exceeds the buffer the caller calls once more
 *   with exactly that size. The text ends at the first NUL.
 * - Byte getters ("rule B") take a buffer and its size in bytes and return the
 *   data length; when it exceeds the buffer the caller calls once more with
 *   exactly that room.
 * - Command entry points are named after the object's command methods: each
 *   capital of the method name becomes an underscore and its small letter,
 *   after the libzarn_ prefix (processJson -> libzarn_process_json).
 */
#ifndef LIBZARN10_H
#define LIBZARN10_H

#ifdef __cplusplus
extern "C" {
typedef char16_t libzarn_char;
#else
#include <uchar.h>
typedef char16_t libzarn_char;
#endif

#if defined(LIBZARN_BUILDING)
#define LIBZARN_API __attribute__((visibility("default")))
#else
#define LIBZARN_API
#endif

/* File name of the driver library in the driver's bin folder. */
#define LIBZARN_LIBRARY_FILE "libzarn10.so"

typedef void* libzarn_handle;

/* Results of the life entry points. */
#define LIBZARN_RESULT_OK 0
#define LIBZARN_RESULT_BAD_ARGUMENT (-2)

/* Version text in the process's narrow code page; owned by the library. */
LIBZARN_API const char* libzarn_get_version_string(void);

/* 0 on success, -2 for a bad argument, any other value for another failure. */
LIBZARN_API int libzarn_create(libzarn_handle* handle);
LIBZARN_API int libzarn_create_with_id(libzarn_handle* handle, const libzarn_char* id);
LIBZARN_API int libzarn_destroy(libzarn_handle* handle);

LIBZARN_API int libzarn_set_settings(libzarn_handle handle, const libzarn_char* settings);
LIBZARN_API int libzarn_set_single_setting(libzarn_handle handle, const libzarn_char* key, const libzarn_char* value);
/* Rule S. */
LIBZARN_API int libzarn_get_settings(libzarn_handle handle, libzarn_char* buffer, int size);
LIBZARN_API int libzarn_get_single_setting(
    libzarn_handle handle, const libzarn_char* key, libzarn_char* buffer, int size);

LIBZARN_API int libzarn_error_code(libzarn_handle handle);
/* Rule S. */
LIBZARN_API int libzarn_error_description(libzarn_handle handle, libzarn_char* buffer, int size);
LIBZARN_API int libzarn_error_recommendation(libzarn_handle handle, libzarn_char* buffer, int size);
LIBZARN_API int libzarn_reset_error(libzarn_handle handle);

/* Setters of plain parameters; results are advisory and the object ignores them. */
LIBZARN_API int libzarn_set_param_bool(libzarn_handle handle, int param_id, int value);
LIBZARN_API int libzarn_set_param_int(libzarn_handle handle, int param_id, unsigned int value);
LIBZARN_API int libzarn_set_param_double(libzarn_handle handle, int param_id, double value);
LIBZARN_API int libzarn_set_param_str(libzarn_handle handle, int param_id, const libzarn_char* value);
/* bytes may be null when count is 0. */
LIBZARN_API int libzarn_set_param_bytearray(libzarn_handle handle, int param_id, const unsigned char* bytes, int count);
LIBZARN_API int libzarn_set_param_datetime(
    libzarn_handle handle, int param_id, int year, int month, int day, int hour, int minute, int second);
/* Setters of non-printable parameters; results are advisory and the object ignores them. */
LIBZARN_API int libzarn_set_non_printable_param_bool(libzarn_handle handle, int param_id, int value);
LIBZARN_API int libzarn_set_non_printable_param_int(libzarn_handle handle, int param_id, unsigned int value);
LIBZARN_API int libzarn_set_non_printable_param_double(libzarn_handle handle, int param_id, double value);
LIBZARN_API int libzarn_set_non_printable_param_str(libzarn_handle handle, int param_id, const libzarn_char* value);
/* bytes may be null when count is 0. */
LIBZARN_API int libzarn_set_non_printable_param_bytearray(
    libzarn_handle handle, int param_id, const unsigned char* bytes, int count);
LIBZARN_API int libzarn_set_non_printable_param_datetime(
    libzarn_handle handle, int param_id, int year, int month, int day, int hour, int minute, int second);
/* Setters of user parameters; results are advisory and the object ignores them. */
LIBZARN_API int libzarn_set_user_param_bool(libzarn_handle handle, int param_id, int value);
LIBZARN_API int libzarn_set_user_param_int(libzarn_handle handle, int param_id, unsigned int value);
LIBZARN_API int libzarn_set_user_param_double(libzarn_handle handle, int param_id, double value);
LIBZARN_API int libzarn_set_user_param_str(libzarn_handle handle, int param_id, const libzarn_char* value);
/* bytes may be null when count is 0. */
LIBZARN_API int libzarn_set_user_param_bytearray(
    libzarn_handle handle, int param_id, const unsigned char* bytes, int count);
LIBZARN_API int libzarn_set_user_param_datetime(
    libzarn_handle handle, int param_id, int year, int month, int day, int hour, int minute, int second);

/* Getters: non-zero is true. */
LIBZARN_API int libzarn_get_param_bool(libzarn_handle handle, int param_id);
LIBZARN_API unsigned int libzarn_get_param_int(libzarn_handle handle, int param_id);
LIBZARN_API double libzarn_get_param_double(libzarn_handle handle, int param_id);
/* Rule S. */
LIBZARN_API int libzarn_get_param_str(libzarn_handle handle, int param_id, libzarn_char* buffer, int size);
/* Rule B: returns the data length. */
LIBZARN_API int libzarn_get_param_bytearray(libzarn_handle handle, int param_id, unsigned char* buffer, int size);
LIBZARN_API int libzarn_get_param_datetime(
    libzarn_handle handle, int param_id, int* year, int* month, int* day, int* hour, int* minute, int* second);
LIBZARN_API int libzarn_is_param_available(libzarn_handle handle, int param_id);

LIBZARN_API int libzarn_is_opened(libzarn_handle handle);
LIBZARN_API int libzarn_log_write(const libzarn_char* tag, int level, const libzarn_char* message);
LIBZARN_API int libzarn_log_write_ex(
    libzarn_handle handle, const libzarn_char* tag, int level, const libzarn_char* message);
LIBZARN_API int libzarn_change_label(libzarn_handle handle, const libzarn_char* label);
LIBZARN_API int libzarn_show_properties(libzarn_handle handle, int parent_type, void* parent);

/* Commands: each takes the handle and returns the library's result. */
LIBZARN_API int libzarn_apply_single_settings(libzarn_handle handle);
LIBZARN_API int libzarn_open(libzarn_handle handle);
LIBZARN_API int libzarn_close(libzarn_handle handle);
LIBZARN_API int libzarn_reset_params(libzarn_handle handle);
LIBZARN_API int libzarn_run_command(libzarn_handle handle);
LIBZARN_API int libzarn_beep(libzarn_handle handle);
LIBZARN_API int libzarn_open_drawer(libzarn_handle handle);
LIBZARN_API int libzarn_cut(libzarn_handle handle);
LIBZARN_API int libzarn_device_poweroff(libzarn_handle handle);
LIBZARN_API int libzarn_device_reboot(libzarn_handle handle);
LIBZARN_API int libzarn_open_shift(libzarn_handle handle);
LIBZARN_API int libzarn_reset_summary(libzarn_handle handle);
LIBZARN_API int libzarn_init_device(libzarn_handle handle);
LIBZARN_API int libzarn_query_data(libzarn_handle handle);
LIBZARN_API int libzarn_cash_income(libzarn_handle handle);
LIBZARN_API int libzarn_cash_outcome(libzarn_handle handle);
LIBZARN_API int libzarn_open_receipt(libzarn_handle handle);
LIBZARN_API int libzarn_cancel_receipt(libzarn_handle handle);
LIBZARN_API int libzarn_close_receipt(libzarn_handle handle);
LIBZARN_API int libzarn_check_document_closed(libzarn_handle handle);
LIBZARN_API int libzarn_receipt_total(libzarn_handle handle);
LIBZARN_API int libzarn_receipt_tax(libzarn_handle handle);
LIBZARN_API int libzarn_registration(libzarn_handle handle);
LIBZARN_API int libzarn_payment(libzarn_handle handle);
LIBZARN_API int libzarn_report(libzarn_handle handle);
LIBZARN_API int libzarn_print_text(libzarn_handle handle);
LIBZARN_API int libzarn_print_cliche(libzarn_handle handle);
LIBZARN_API int libzarn_begin_nonfiscal_document(libzarn_handle handle);
LIBZARN_API int libzarn_end_nonfiscal_document(libzarn_handle handle);
LIBZARN_API int libzarn_print_barcode(libzarn_handle handle);
LIBZARN_API int libzarn_print_picture(libzarn_handle handle);
LIBZARN_API int libzarn_print_picture_by_number(libzarn_handle handle);
LIBZARN_API int libzarn_upload_picture_from_file(libzarn_handle handle);
LIBZARN_API int libzarn_clear_pictures(libzarn_handle handle);
LIBZARN_API int libzarn_write_device_setting_raw(libzarn_handle handle);
LIBZARN_API int libzarn_read_device_setting_raw(libzarn_handle handle);
LIBZARN_API int libzarn_commit_settings(libzarn_handle handle);
LIBZARN_API int libzarn_init_settings(libzarn_handle handle);
LIBZARN_API int libzarn_reset_settings(libzarn_handle handle);
LIBZARN_API int libzarn_write_date_time(libzarn_handle handle);
LIBZARN_API int libzarn_fn_operation(libzarn_handle handle);
LIBZARN_API int libzarn_fn_query_data(libzarn_handle handle);
LIBZARN_API int libzarn_fn_write_attributes(libzarn_handle handle);
LIBZARN_API int libzarn_external_device_power_on(libzarn_handle handle);
LIBZARN_API int libzarn_external_device_power_off(libzarn_handle handle);
LIBZARN_API int libzarn_external_device_write_data(libzarn_handle handle);
LIBZARN_API int libzarn_external_device_read_data(libzarn_handle handle);
LIBZARN_API int libzarn_operator_login(libzarn_handle handle);
LIBZARN_API int libzarn_process_json(libzarn_handle handle);
LIBZARN_API int libzarn_read_device_setting(libzarn_handle handle);
LIBZARN_API int libzarn_write_device_setting(libzarn_handle handle);
LIBZARN_API int libzarn_begin_read_records(libzarn_handle handle);
LIBZARN_API int libzarn_read_next_record(libzarn_handle handle);
LIBZARN_API int libzarn_end_read_records(libzarn_handle handle);
LIBZARN_API int libzarn_user_memory_operation(libzarn_handle handle);
LIBZARN_API int libzarn_continue_print(libzarn_handle handle);
LIBZARN_API int libzarn_init_mgm(libzarn_handle handle);
LIBZARN_API int libzarn_util_form_tlv(libzarn_handle handle);
LIBZARN_API int libzarn_util_form_nomenclature(libzarn_handle handle);
LIBZARN_API int libzarn_util_mapping(libzarn_handle handle);
LIBZARN_API int libzarn_read_model_flags(libzarn_handle handle);
LIBZARN_API int libzarn_line_feed(libzarn_handle handle);
LIBZARN_API int libzarn_flash_firmware(libzarn_handle handle);
LIBZARN_API int libzarn_util_calc_tax(libzarn_handle handle);
LIBZARN_API int libzarn_download_picture(libzarn_handle handle);
LIBZARN_API int libzarn_bluetooth_remove_paired_devices(libzarn_handle handle);
LIBZARN_API int libzarn_util_tag_info(libzarn_handle handle);
LIBZARN_API int libzarn_util_container_versions(libzarn_handle handle);
LIBZARN_API int libzarn_upload_pixel_buffer(libzarn_handle handle);
LIBZARN_API int libzarn_download_pixel_buffer(libzarn_handle handle);
LIBZARN_API int libzarn_print_pixel_buffer(libzarn_handle handle);
LIBZARN_API int libzarn_util_convert_tag_value(libzarn_handle handle);
LIBZARN_API int libzarn_parse_marking_code(libzarn_handle handle);
LIBZARN_API int libzarn_call_script(libzarn_handle handle);
LIBZARN_API int libzarn_set_header_lines(libzarn_handle handle);
LIBZARN_API int libzarn_set_footer_lines(libzarn_handle handle);
LIBZARN_API int libzarn_upload_picture_cliche(libzarn_handle handle);
LIBZARN_API int libzarn_upload_picture_memory(libzarn_handle handle);
LIBZARN_API int libzarn_upload_pixel_buffer_cliche(libzarn_handle handle);
LIBZARN_API int libzarn_upload_pixel_buffer_memory(libzarn_handle handle);
LIBZARN_API int libzarn_exec_driver_script(libzarn_handle handle);
LIBZARN_API int libzarn_upload_driver_script(libzarn_handle handle);
LIBZARN_API int libzarn_exec_driver_script_by_id(libzarn_handle handle);
LIBZARN_API int libzarn_write_universal_counters_settings(libzarn_handle handle);
LIBZARN_API int libzarn_read_universal_counters_settings(libzarn_handle handle);
LIBZARN_API int libzarn_query_universal_counters_state(libzarn_handle handle);
LIBZARN_API int libzarn_reset_universal_counters(libzarn_handle handle);
LIBZARN_API int libzarn_cache_universal_counters(libzarn_handle handle);
LIBZARN_API int libzarn_read_universal_counter_sum(libzarn_handle handle);
LIBZARN_API int libzarn_read_universal_counter_quantity(libzarn_handle handle);
LIBZARN_API int libzarn_clear_universal_counters_cache(libzarn_handle handle);
LIBZARN_API int libzarn_disable_ofd_channel(libzarn_handle handle);
LIBZARN_API int libzarn_enable_ofd_channel(libzarn_handle handle);
LIBZARN_API int libzarn_validate_json(libzarn_handle handle);
LIBZARN_API int libzarn_reflection_call(libzarn_handle handle);
LIBZARN_API int libzarn_get_remote_server_info(libzarn_handle handle);
LIBZARN_API int libzarn_begin_marking_code_validation(libzarn_handle handle);
LIBZARN_API int libzarn_cancel_marking_code_validation(libzarn_handle handle);
LIBZARN_API int libzarn_get_marking_code_validation_status(libzarn_handle handle);
LIBZARN_API int libzarn_accept_marking_code(libzarn_handle handle);
LIBZARN_API int libzarn_decline_marking_code(libzarn_handle handle);
LIBZARN_API int libzarn_update_fnm_keys(libzarn_handle handle);
LIBZARN_API int libzarn_write_sales_notice(libzarn_handle handle);
LIBZARN_API int libzarn_check_marking_code_validations_ready(libzarn_handle handle);
LIBZARN_API int libzarn_clear_marking_code_validation_result(libzarn_handle handle);
LIBZARN_API int libzarn_ping_marking_server(libzarn_handle handle);
LIBZARN_API int libzarn_get_marking_server_status(libzarn_handle handle);
LIBZARN_API int libzarn_get_last_document_journal(libzarn_handle handle);
LIBZARN_API int libzarn_find_document_in_journal(libzarn_handle handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LIBZARN10_H */
