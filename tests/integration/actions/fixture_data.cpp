// The application the service tests call: a few pages, items, processes and downloads.
#include "fixture.hpp"

namespace lumo::testing {

// Returns the rows that ServiceUnderTest runs once, right after it inserts data source 1 and
// before it opens the pool and registers that source, so every id_source = 1 below refers to the
// repository itself. Scheme 99 has id_source 1 and type NEVER and carries the message 'Not for
// you'; pages 12 and 13 and the regions LOCKED and OWN_LOCK point at it. Pages 7, 13 and 20 are
// not public, and only page 20 has page_protection set. The two HELLO regions share a static id
// but sit on different pages, 7 and 8.
std::string ServiceTest::fixtureSql() {
    // The raw string needs no C++ escaping; the doubled single quotes inside are SQL escapes, so
    // page 8 stores var v = '&P8_X.'; with the substitution marker kept in both its code and its
    // CSS. The downloads insert is a cross join: each of the four rows goes to page 7 and to page
    // 20, which makes eight rows. FILE binds three values by position, and INLINE binds :FILE_TEXT
    // by name. P7_CITY filters by P7_PREFIX: a prefix of 'Ber' gives Berlin and Bern, and a NULL
    // prefix becomes '' and matches all three cities. In FAIL, process_seq 2 runs the log insert
    // before seq 3 divides by zero.
    return R"SQL(
create table public.ds_log (v text);

insert into app.t_authorization_schemes (id, source, input, error_message, id_source, schema_type)
values (99, null, '{}', 'Not for you', 1, 'NEVER');

insert into page.t_pages (id, page_name, page_num, is_public, page_protection, id_auth, javascript_code, inline_css)
values ('00000000-0000-0000-0000-000000000007', 'Orders', 7, false, false, null, null, null),
       ('00000000-0000-0000-0000-000000000008', 'Coded', 8, true, false, null,
        'var v = ''&P8_X.'';', '.a::after { content: "&P8_X."; }'),
       ('00000000-0000-0000-0000-000000000009', 'Plain', 9, true, false, null, null, null),
       ('00000000-0000-0000-0000-000000000012', 'Refused', 12, true, false, 99, 'var refused;', null),
       ('00000000-0000-0000-0000-000000000013', 'Private', 13, false, false, null, 'var private;', null),
       ('00000000-0000-0000-0000-000000000020', 'Protected', 20, false, true, null, null, null);

-- P7_SECRET lists the same values as P7_CITY but is refused to everybody.
insert into item.t_page_items (id_page, name, type, lov, lov_input, id_source, id_auth)
select '00000000-0000-0000-0000-000000000007', n, 'SELECT',
       'select c as shown, c as kept from (values (''Berlin''), (''Bern''), (''Paris'')) v(c) '
       'where c like coalesce($1, '''') || ''%'' order by c', '{P7_PREFIX}', 1, a
  from (values ('P7_CITY', null::bigint), ('P7_SECRET', 99)) v(n, a);
insert into item.t_page_items (id_page, name, type)
values ('00000000-0000-0000-0000-000000000007', 'P7_NAME', 'TEXT'),
       ('00000000-0000-0000-0000-000000000007', 'P7_PREFIX', 'TEXT');

-- AJAX processes of page 7: SAVE answers through RESPONSE; FAIL writes to the data
-- source and then fails.
insert into page.t_page_processes (id_page, process_point, request_name, process_name, process_seq, id_source,
                                   process_code, input_parameters, output_parameters, condition_type,
                                   condition_first)
values ('00000000-0000-0000-0000-000000000007', 'AJAX', null, 'save', 1, 1,
        'select ''saved '' || $1', '{P7_NAME}', '{RESPONSE}', 'REQUEST_EQUALS', 'SAVE'),
       ('00000000-0000-0000-0000-000000000007', 'AJAX', 'FAIL', 'log', 2, 1,
        'insert into public.ds_log values ($1) returning v', '{P7_NAME}', '{LOGGED}', null, null),
       ('00000000-0000-0000-0000-000000000007', 'AJAX', 'FAIL', 'break', 3, 1,
        'select 1 / 0', '{}', '{BROKEN}', null, null);

-- Regions of page 7. LOCKED and OWN_LOCK are refused by scheme 99; INNER sits in
-- LOCKED; SHY has a display condition that is never true.
insert into region.t_regions (id, static_id, id_page, id_parent, position, seq, comp_type, source_type,
                              source_text, id_auth, condition_type)
values ('00000000-0000-0000-0000-0000000000e1', 'HELLO', '00000000-0000-0000-0000-000000000007', null, 'body', 1,
        'HTML_TEXT', 'TEXT', 'Hello &P7_NAME.', null, null),
       ('00000000-0000-0000-0000-0000000000e2', 'BOX', '00000000-0000-0000-0000-000000000007', null, 'body', 2,
        'WRAPPER', null, null, null, null),
       ('00000000-0000-0000-0000-0000000000e3', 'LOCKED', '00000000-0000-0000-0000-000000000007', null, 'body', 3,
        'WRAPPER', null, null, 99, null),
       ('00000000-0000-0000-0000-0000000000e4', 'INNER', '00000000-0000-0000-0000-000000000007',
        '00000000-0000-0000-0000-0000000000e3', 'body', 1, 'HTML_TEXT', 'TEXT', 'inner', null, null),
       ('00000000-0000-0000-0000-0000000000e5', 'OWN_LOCK', '00000000-0000-0000-0000-000000000007', null, 'body', 4,
        'HTML_TEXT', 'TEXT', 'locked', 99, null),
       ('00000000-0000-0000-0000-0000000000e6', 'SHY', '00000000-0000-0000-0000-000000000007', null, 'body', 5,
        'HTML_TEXT', 'TEXT', 'shy', null, 'NEVER'),
       ('00000000-0000-0000-0000-0000000000e7', 'HELLO', '00000000-0000-0000-0000-000000000008', null, 'body', 1,
        'HTML_TEXT', 'TEXT', 'other page', null, null);

insert into page.t_page_downloads (id_page, request_name, source, source_input, file_name_column,
                                   file_content_column, mime_type_column, content_disposition, id_source,
                                   named_binds)
select p.id, d.* from page.t_pages p,
  (values ('FILE', 'select $1::text as fname, convert_to($2, ''UTF8'') as body, $3::text as mime',
           '{FILE_NAME,FILE_TEXT,FILE_MIME}'::text[], 'fname', 'body', 'mime', 'attachment', 1, false),
          ('INLINE', 'select ''a.txt'' as fname, convert_to(:FILE_TEXT, ''UTF8'') as body',
           '{}'::text[], 'fname', 'body', null, 'inline', 1, true),
          ('NULLFILE', 'select ''a.txt'' as fname, null::bytea as body', '{}', 'fname', 'body', null,
           'attachment', 1, false),
          ('NOROW', 'select ''a.txt'' as fname, ''x''::bytea as body where false', '{}', 'fname', 'body', null,
           'attachment', 1, false)) d
 where p.page_num in (7, 20);
)SQL";
}

}  // namespace lumo::testing
