-- Page 7 of the test fixture with something in every part of the page JSON: a
-- navigation bar and menu, regions in four positions with nesting, automatic widths
-- and fillers, every static component, buttons of regions, forms and items, a dynamic
-- action, hidden items and item values (protected, refused, password, hidden by a
-- condition). Schemes 1 (refuses) and 2 (allows) come from the fixture.
insert into app.t_settings (key, value) values
    ('APP_NAME', ' Shop of &APP_USER. '),
    ('CSS_FILES', 'https://cdn.example/a.css
/static/b.css'),
    ('JS_FILES', '/static/app.js'),
    ('NAVIGATION_BAR', '1'),
    ('NAVIGATION_MENU', ' 2 ')
on conflict (key) do update set value = excluded.value;

update page.t_pages
   set page_name = 'Orders of &APP_USER.', page_mode = 'SIDEBAR',
       css_file_urls = '{/page/orders.css}', inline_css = 'body { color: red }',
       javascript_file_urls = '{/page/orders.js}', javascript_code = null
 where page_num = 7;

insert into list.t_lists (id, list_type) values (1, 'STATIC'), (2, 'STATIC'), (3, 'STATIC'), (4, 'STATIC');
insert into list.t_list_entries (id, id_list, seq, name, target, icon, attribute_01, attribute_02, current_pages) values
    (11, 1, 1, 'Home', '/content/1', null, null, null, null),
    (21, 2, 1, 'Reports', '/content/3', 'fa-chart', null, null, null),
    (31, 3, 1, 'Address', '/content/6', null, null, null, null),
    (32, 3, 2, 'Payment', '/content/7', null, null, null, '{7}'),
    (41, 4, 1, 'Card A', '/content/1', 'fa-a', 'First card', 'red', null);

insert into region.t_regions (id, id_page, id_parent, static_id, position, seq, title, toggle, active, comp_type,
                              col_span, class, component_classes, show_header, start_new_row, settings,
                              condition_type, condition_first, named_binds, id_source, store_state, id_auth,
                              source_type, source_text, source_input, id_list) values
    -- top: one automatic region takes the whole row
    ('00000000-0000-0000-0000-0000000000c1', '00000000-0000-0000-0000-000000000007', null, 'greeting', 'top', 1,
     'Hello <&APP_USER.>', true, false, 'HTML_TEXT', 0, 'hero &APP_USER.', 'text-center', true, false, null,
     null, null, null, null, true, 2, 'TEXT', '<p>Welcome, &APP_USER.</p>', null, null),
    -- body: a form of 8 columns and a wrapper of 4 in one row
    ('00000000-0000-0000-0000-0000000000c2', '00000000-0000-0000-0000-000000000007', null, 'orderForm', 'body', 1,
     'Order', null, null, 'FORM', 8, null, null, false, false, '{"labels": "top"}',
     null, null, null, null, null, null, null, null, null, null),
    ('00000000-0000-0000-0000-0000000000c3', '00000000-0000-0000-0000-000000000007', null, 'side', 'body', 2,
     'Side', null, null, 'WRAPPER', 4, null, null, false, false, null,
     null, null, null, null, null, null, null, null, null, null),
    -- inside the wrapper: an automatic region alone in its row, then a half row
    ('00000000-0000-0000-0000-0000000000c4', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c3', 'summary', 'body', 3, 'Summary', null, null, 'HTML_TEXT', 0, null, null,
     false, false, null, 'SQL_EXPRESSION', ':P7_NAME = ''Ann''', true, 1, null, null,
     'SQL', 'select ''<b>'' || :P7_NAME || ''</b> &APP_USER.''', null, null),
    ('00000000-0000-0000-0000-0000000000c5', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c3', 'note', 'body', 4, 'Note', null, null, null, 6, null, null,
     false, true, null, null, null, null, null, null, null, null, null, null, null),
    -- a region whose condition is false, with a child whose condition could not
    -- even be evaluated: neither is shown and nothing fails
    ('00000000-0000-0000-0000-0000000000c6', '00000000-0000-0000-0000-000000000007', null, 'never', 'body', 5,
     'Never', null, null, 'WRAPPER', 6, null, null, false, true, null,
     'NEVER', null, null, null, null, null, null, null, null, null),
    ('00000000-0000-0000-0000-0000000000c7', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c6', 'broken', 'body', 6, 'Broken', null, null, 'HTML_TEXT', 6, null, null,
     false, false, null, 'EXISTS', null, null, 1, null, null, 'TEXT', 'x', null, null),
    -- a region the user may not see
    ('00000000-0000-0000-0000-0000000000ca', '00000000-0000-0000-0000-000000000007', null, 'refused', 'body', 7,
     'Refused', null, null, 'HTML_TEXT', 12, null, null, false, true, null,
     null, null, null, null, null, 1, 'TEXT', 'secret', null, null),
    -- left: a wizard; right: cards
    ('00000000-0000-0000-0000-0000000000c8', '00000000-0000-0000-0000-000000000007', null, 'steps', 'left', 1,
     'Steps', null, null, 'WIZARD', 12, null, null, false, false, null,
     null, null, null, null, null, null, null, null, null, 3),
    ('00000000-0000-0000-0000-0000000000c9', '00000000-0000-0000-0000-000000000007', null, 'tiles', 'right', 1,
     'Tiles', null, null, 'CARDS', 0, null, null, false, false, null,
     null, null, null, null, null, null, null, null, null, 4);

insert into cmp.t_wizard (id, clickable, label_display, orientation) values
    ('00000000-0000-0000-0000-0000000000c8', true, 'ALL', null);
insert into cmp.t_cards (id, theme, columns) values ('00000000-0000-0000-0000-0000000000c9', 'light', '3');

insert into item.t_page_items (id, id_page, id_region, name, type, label, col_span, seq, protected,
                               default_value_type, default_value, id_auth, condition_type) values
    ('00000000-0000-0000-0000-0000000000e1', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c2', 'P7_NAME', 'TEXT', 'Name', 6, 1, true, null, null, null, null),
    ('00000000-0000-0000-0000-0000000000e2', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c2', 'P7_CODE', 'TEXT', 'Code', 0, 2, null, null, null, null, null),
    ('00000000-0000-0000-0000-0000000000e3', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c2', 'P7_ID', 'HIDDEN', null, 0, 0, true, 'STATIC', '42', null, null),
    ('00000000-0000-0000-0000-0000000000e4', '00000000-0000-0000-0000-000000000007', null,
     'P7_SECRET', 'TEXT', null, null, 10, null, null, null, 1, null),
    ('00000000-0000-0000-0000-0000000000e5', '00000000-0000-0000-0000-000000000007', null,
     'P7_PASS', 'PASSWORD', null, null, 11, null, null, null, null, null),
    ('00000000-0000-0000-0000-0000000000e6', '00000000-0000-0000-0000-000000000007', null,
     'P7_COND', 'TEXT', null, null, 12, null, null, null, null, 'NEVER'),
    ('00000000-0000-0000-0000-0000000000e7', '00000000-0000-0000-0000-000000000007', null,
     'P7_EMPTY', 'TEXT', null, null, 13, null, null, null, null, null),
    ('00000000-0000-0000-0000-0000000000e8', '00000000-0000-0000-0000-000000000007', null,
     'P7_START', 'HIDDEN', null, null, 14, null, 'STATIC', 'd', null, null),
    -- a form item hidden by its condition takes its button with it
    ('00000000-0000-0000-0000-0000000000e9', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c2', 'P7_GONE', 'TEXT', 'Gone', 0, 4, null, null, null, null, 'NEVER');

insert into button.t_buttons (id, id_page, id_region, location, static_id, alias, id_item, col_span, sequence,
                              button_action) values
    ('00000000-0000-0000-0000-0000000000b1', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c2', 'FORM', 'SAVE', 'Save', null, 0, 3, 'SUBMIT'),
    ('00000000-0000-0000-0000-0000000000b2', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c2', 'ITEM', 'PICK', 'Pick', '00000000-0000-0000-0000-0000000000e2', null, 1,
     'DYNAMIC'),
    ('00000000-0000-0000-0000-0000000000b4', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c2', 'ITEM', 'LOST', 'Lost', '00000000-0000-0000-0000-0000000000e9', null, 2,
     'DYNAMIC'),
    ('00000000-0000-0000-0000-0000000000b3', '00000000-0000-0000-0000-000000000007',
     '00000000-0000-0000-0000-0000000000c3', 'REGION', 'CLOSE', 'Close', null, null, 1, 'DYNAMIC');

insert into da.t_events (id, id_page, event_sequence, trigger_element, bind_event_type, triggering_element_type) values
    ('00000000-0000-0000-0000-0000000000d1', '00000000-0000-0000-0000-000000000007', 1, 'P7_NAME', 'change', 'ITEM');
insert into da.t_actions (id_event, id_page, sequence, code, init_on_load) values
    ('00000000-0000-0000-0000-0000000000d1', '00000000-0000-0000-0000-000000000007', 1,
     'console.log(''&APP_USER.'')', true);
