-- The demo application: a staff directory on the data source "demo" (its own database,
-- repository/demo_data/). Pages:
--   200 Welcome (public)            → 201 by a button
--   201 Sign in (public, custom scheme against staff_users)
--   210 Home (sidebar: navigation bar and menu, breadcrumbs, department cards, a text from SQL)
--   220 Employees (filter form, list from SQL)  ← menu and cards
--   221 Employee (protected form: lists, defaults, validations, processes, documents)  ← list of 220
--   230 Add document (modal upload)  ← button of 221
-- Ids are fixed and kept apart from the numbers test fixtures use, as the tests clone a
-- repository that holds these rows.
insert into ver.kvel_release (version_number)
select '1.0.0' where not exists (select 1 from ver.kvel_release);

insert into app.t_settings (key, value) values
    ('APP_NAME', 'Staff directory'),
    ('LOGIN_PAGE', '201'),
    ('HOME_PAGE', '210'),
    ('NAVIGATION_BAR', '100'),
    ('NAVIGATION_MENU', '101'),
    ('IDLE_TIMEOUT', '30 minutes'),
    ('PREVENT_MSESSIONS', 'N')
on conflict (key) do nothing;

insert into app.t_data_sources (id, source_name) values (100, 'demo')
on conflict do nothing;

insert into page.t_pages (id, page_name, page_num, page_mode, is_public, page_protection, modal_width) values
    ('d0000000-0000-4000-8000-000000000200', 'Welcome', 200, 'STANDARD', true, false, null),
    ('d0000000-0000-4000-8000-000000000201', 'Sign in', 201, 'STANDARD', true, false, null),
    ('d0000000-0000-4000-8000-000000000210', 'Home', 210, 'SIDEBAR', false, false, null),
    ('d0000000-0000-4000-8000-000000000220', 'Employees', 220, 'SIDEBAR', false, false, null),
    ('d0000000-0000-4000-8000-000000000221', 'Employee', 221, 'SIDEBAR', false, true, null),
    ('d0000000-0000-4000-8000-000000000230', 'Add document', 230, 'MODAL', false, true, 560);

-- Lists: the navigation bar (100) and menu (101), the breadcrumb path (102) and the
-- department cards (103, from the data source).
insert into list.t_lists (id, list_type, list_name, list_query, id_source, named_binds) values
    (100, 'STATIC', 'Navigation bar', null, 100, null),
    (101, 'STATIC', 'Navigation menu', null, 100, null),
    (102, 'STATIC', 'Breadcrumbs', null, 100, null),
    (103, 'SQL_QUERY', 'Departments',
     'select d.name, ''/content/220?clear=220&P220_DEPT='' || d.id as target, ''fa-building'' as icon,
             count(e.id) || '' people, '' || d.location as attribute_01
        from departments d left join employees e on e.department_id = d.id
       group by d.id, d.name, d.location
       order by d.name', 100, true);

insert into list.t_list_entries (id, id_list, id_parent, seq, name, target, icon, current_pages, id_source) values
    (1000, 100, null, 1, 'About', '/content/200', 'fa-info', '{200}', 100),
    (1001, 100, null, 2, 'Sign in as someone else', '/content/201', 'fa-sign-in', '{201}', 100),
    (1002, 100, null, 3, 'Sign out', '/lumo/logout', 'fa-sign-out', null, 100),
    (1010, 101, null, 1, 'Home', '/content/210', 'fa-home', '{210}', 100),
    (1011, 101, null, 2, 'Employees', '/content/220?clear=220', 'fa-users', '{220,221}', 100),
    (1020, 102, null, 1, 'Home', '/content/210', null, '{210}', 100),
    (1021, 102, 1020, 1, 'Employees', '/content/220', null, '{220}', 100),
    (1022, 102, 1021, 1, 'Employee', null, null, '{221}', 100);

-- Regions.
insert into region.t_regions (id, id_page, static_id, position, seq, title, comp_type, col_span, start_new_row,
                              show_header, id_source, source_type, source_text, source_input, id_list, named_binds) values
    -- 200 Welcome
    ('d1000000-0000-4000-8000-000000002001', 'd0000000-0000-4000-8000-000000000200', 'intro', 'body', 10,
     'Staff directory', 'HTML_TEXT', 0, true, true, 100, 'TEXT',
     '<p>A small directory of the people of a company: departments, employees and their documents.</p>'
     '<p><a href="/content/201">Sign in</a> with the demo account to browse and edit it.</p>', null, null, null),
    ('d1000000-0000-4000-8000-000000002002', 'd0000000-0000-4000-8000-000000000200', 'figures', 'body', 20,
     'In numbers', 'HTML_TEXT', 0, true, true, 100, 'SQL',
     'select ''<p>'' || count(*) || '' people in '' || count(distinct department_id) || '' departments.</p>''
        from employees', null, null, null),
    -- 201 Sign in
    ('d1000000-0000-4000-8000-000000002011', 'd0000000-0000-4000-8000-000000000201', 'login', 'body', 10,
     'Sign in', 'FORM', 6, true, true, 100, null, null, null, null, null),
    -- 210 Home
    ('d1000000-0000-4000-8000-000000002101', 'd0000000-0000-4000-8000-000000000210', 'crumbs', 'top', 10,
     null, 'BREADCRUMBS', 0, true, false, 100, null, null, null, 102, null),
    ('d1000000-0000-4000-8000-000000002102', 'd0000000-0000-4000-8000-000000000210', 'welcome', 'body', 10,
     'Welcome', 'HTML_TEXT', 0, true, true, 100, 'SQL',
     'select ''<p>Signed in as <b>'' || html_escape(coalesce(:DEMO_FULL_NAME, '''')) || ''</b> (''
             || html_escape(coalesce(:DEMO_ROLE, '''')) || '').</p><h4>Newest colleagues</h4><ul>''
             || string_agg(''<li>'' || html_escape(e.first_name || '' '' || e.last_name) || '', ''
                           || html_escape(coalesce(e.job_title, '''')) || '', since ''
                           || to_char(e.hire_date, ''YYYY-MM-DD'') || ''</li>'', '''' order by e.hire_date desc, e.id)
             || ''</ul>''
        from (select * from employees order by hire_date desc, id limit 5) e', null, null, true),
    ('d1000000-0000-4000-8000-000000002103', 'd0000000-0000-4000-8000-000000000210', 'departments', 'body', 20,
     'Departments', 'CARDS', 0, true, true, 100, null, null, null, 103, null),
    -- 220 Employees
    ('d1000000-0000-4000-8000-000000002201', 'd0000000-0000-4000-8000-000000000220', 'crumbs', 'top', 10,
     null, 'BREADCRUMBS', 0, true, false, 100, null, null, null, 102, null),
    ('d1000000-0000-4000-8000-000000002202', 'd0000000-0000-4000-8000-000000000220', 'filter', 'body', 10,
     'Find people', 'FORM', 0, true, true, 100, null, null, null, null, null),
    ('d1000000-0000-4000-8000-000000002203', 'd0000000-0000-4000-8000-000000000220', 'people', 'body', 20,
     'People', 'HTML_TEXT', 0, true, true, 100, 'SQL',
     'select ''<table><tr><th>Name</th><th>Department</th><th>Title</th><th>E-mail</th></tr>''
             || coalesce(string_agg(''<tr><td><a href="/content/221?clear=221&P221_ID='' || p.id || ''">''
                                    || html_escape(p.last_name || '', '' || p.first_name) || ''</a></td><td>''
                                    || html_escape(p.department) || ''</td><td>''
                                    || html_escape(coalesce(p.job_title, '''')) || ''</td><td>''
                                    || html_escape(p.email) || ''</td></tr>'', '''' order by p.last_name, p.first_name, p.id), '''')
             || ''</table>''
        from (select e.id, e.first_name, e.last_name, e.job_title, e.email, d.name as department
                from employees e join departments d on d.id = e.department_id
               where (nullif(:P220_DEPT, '''') is null or e.department_id = nullif(:P220_DEPT, '''')::integer)
                 and (nullif(:P220_SEARCH, '''') is null
                      or (e.first_name || '' '' || e.last_name || '' '' || e.email) ilike ''%'' || :P220_SEARCH || ''%'')
               order by e.last_name, e.first_name, e.id
               limit 25) p', null, null, true),
    -- 221 Employee
    ('d1000000-0000-4000-8000-000000002211', 'd0000000-0000-4000-8000-000000000221', 'crumbs', 'top', 10,
     null, 'BREADCRUMBS', 0, true, false, 100, null, null, null, 102, null),
    ('d1000000-0000-4000-8000-000000002212', 'd0000000-0000-4000-8000-000000000221', 'employee', 'body', 10,
     'Employee', 'FORM', 0, true, true, 100, null, null, null, null, null),
    ('d1000000-0000-4000-8000-000000002213', 'd0000000-0000-4000-8000-000000000221', 'documents', 'body', 20,
     'Documents', 'HTML_TEXT', 0, true, true, 100, 'SQL',
     'select coalesce(''<ul>'' || string_agg(''<li><a href="/lumo/download?page=221&REQUEST=DOCUMENT&P221_DOC='' || d.id
                                            || ''">'' || html_escape(d.file_name) || ''</a> ('' || length(d.content)
                                            || '' bytes, '' || html_escape(coalesce(d.uploaded_by, '''')) || '')</li>'',
                                            '''' order by d.id) || ''</ul>'', ''<p>No documents yet.</p>'')
        from employee_documents d
       where d.employee_id = nullif(:P221_ID, '''')::integer', null, null, true),
    -- 230 Add document
    ('d1000000-0000-4000-8000-000000002301', 'd0000000-0000-4000-8000-000000000230', 'upload', 'body', 10,
     'Add a document', 'FORM', 0, true, false, 100, null, null, null, null, null);

insert into cmp.t_cards (id, theme, columns) values ('d1000000-0000-4000-8000-000000002103', 'light', '4');

-- Items.
insert into item.t_page_items (id, id_page, id_region, name, type, label, placeholder, required, col_span, start_new_row,
                               lov, default_value_type, default_value, default_input, js_settings, max_length,
                               read_only_type, read_only_first, read_only_second, seq, id_source, protected,
                               named_binds, upload_sources) values
    -- 201
    ('d2000000-0000-4000-8000-000000020101', 'd0000000-0000-4000-8000-000000000201', 'd1000000-0000-4000-8000-000000002011',
     'P201_USERNAME', 'TEXT', 'User name', 'demo', true, 12, true, null, null, null, null, null, 60,
     null, null, null, 10, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000020102', 'd0000000-0000-4000-8000-000000000201', 'd1000000-0000-4000-8000-000000002011',
     'P201_PASSWORD', 'PASSWORD', 'Password', null, true, 12, true, null, null, null, null, null, 100,
     null, null, null, 20, 100, false, null, null),
    -- 220
    ('d2000000-0000-4000-8000-000000022001', 'd0000000-0000-4000-8000-000000000220', 'd1000000-0000-4000-8000-000000002202',
     'P220_DEPT', 'SELECT', 'Department', null, false, 4, true,
     'select name, id from departments order by name', null, null, null,
     '{"showNullValue": true, "nullValue": "", "displayNullValue": "All departments"}', null,
     null, null, null, 10, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000022002', 'd0000000-0000-4000-8000-000000000220', 'd1000000-0000-4000-8000-000000002202',
     'P220_SEARCH', 'TEXT', 'Name or e-mail', 'part of a name or address', false, 6, false, null, null, null, null, null, 100,
     null, null, null, 20, 100, false, null, null),
    -- 221: the id is a page-level hidden item whose value the browser cannot change.
    ('d2000000-0000-4000-8000-000000022101', 'd0000000-0000-4000-8000-000000000221', null,
     'P221_ID', 'HIDDEN', null, null, false, null, null, null, null, null, null, null, null,
     null, null, null, 5, 100, true, null, null),
    ('d2000000-0000-4000-8000-000000022102', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_FIRST_NAME', 'TEXT', 'First name', null, true, 6, true, null, null, null, null, null, 80,
     null, null, null, 10, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000022103', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_LAST_NAME', 'TEXT', 'Last name', null, true, 6, false, null, null, null, null, null, 80,
     null, null, null, 20, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000022104', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_EMAIL', 'TEXT', 'E-mail', 'name@example.com', true, 6, true, null, null, null, null, null, 120,
     null, null, null, 30, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000022105', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_PHONE', 'TEXT', 'Phone', '+49 30 123456', false, 6, false, null, null, null, null, null, 30,
     null, null, null, 40, 100, false, null, null),
    -- The department defaults to the one the list was filtered by.
    ('d2000000-0000-4000-8000-000000022106', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_DEPARTMENT', 'SELECT', 'Department', null, true, 6, true,
     'select name, id from departments order by name', 'ITEM', null, '{P220_DEPT}',
     '{"showNullValue": true, "nullValue": "", "displayNullValue": "Choose a department"}', null,
     null, null, null, 50, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000022107', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_MANAGER', 'AUTOCOMPLETE', 'Manager', 'type a name', false, 6, false,
     'select e.first_name || '' '' || e.last_name as display, e.id::text as value from employees e', null, null, null,
     null, null, null, null, null, 60, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000022108', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_JOB_TITLE', 'TEXT', 'Job title', null, false, 4, true, null, 'STATIC', 'Engineer', null, null, 80,
     null, null, null, 70, 100, false, null, null),
    ('d2000000-0000-4000-8000-000000022109', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_HIRE_DATE', 'DATE', 'Hired on', 'YYYY-MM-DD', false, 4, false, null, 'SQL',
     'select to_char(current_date, ''YYYY-MM-DD'')', null, null, null,
     null, null, null, 80, 100, false, null, null),
    -- Only administrators change salaries.
    ('d2000000-0000-4000-8000-000000022110', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'P221_SALARY', 'NUMBER', 'Yearly salary', null, false, 4, false, null, null, null, null, null, 12,
     'ITEM_NOT_EQUALS', 'DEMO_ROLE', 'admin', 90, 100, false, null, null),
    -- 230
    ('d2000000-0000-4000-8000-000000023001', 'd0000000-0000-4000-8000-000000000230', null,
     'P230_EMPLOYEE_ID', 'HIDDEN', null, null, false, null, null, null, null, null, null, null, null,
     null, null, null, 5, 100, true, null, null),
    ('d2000000-0000-4000-8000-000000023002', 'd0000000-0000-4000-8000-000000000230', 'd1000000-0000-4000-8000-000000002301',
     'P230_FILE', 'FILE', 'File', null, true, 12, true, null, null, null, null, null, null,
     null, null, null, 10, 100, false, null, '{100}');

-- Buttons.
insert into button.t_buttons (id, id_page, id_region, location, static_id, alias, redirect_url, position, class,
                              button_action, start_new_row, col_span, sequence, id_source, condition_type,
                              condition_first, skip_validations) values
    ('d3000000-0000-4000-8000-000000020001', 'd0000000-0000-4000-8000-000000000200', 'd1000000-0000-4000-8000-000000002001',
     'REGION', 'GO_SIGN_IN', 'Sign in', '/content/201', 'BOTTOM', 'primary', null, null, null, 10, 100, null, null, null),
    ('d3000000-0000-4000-8000-000000020101', 'd0000000-0000-4000-8000-000000000201', 'd1000000-0000-4000-8000-000000002011',
     'FORM', 'SIGN_IN', 'Sign in', null, null, 'primary', 'SUBMIT', true, 4, 100, 100, null, null, false),
    ('d3000000-0000-4000-8000-000000022001', 'd0000000-0000-4000-8000-000000000220', 'd1000000-0000-4000-8000-000000002202',
     'FORM', 'SEARCH', 'Search', null, null, 'primary', 'SUBMIT', false, 2, 100, 100, null, null, false),
    ('d3000000-0000-4000-8000-000000022002', 'd0000000-0000-4000-8000-000000000220', 'd1000000-0000-4000-8000-000000002203',
     'REGION', 'NEW', 'New employee', '/content/221?clear=221', 'TOP', null, null, null, null, 10, 100, null, null, null),
    ('d3000000-0000-4000-8000-000000022101', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'FORM', 'SAVE', 'Save', null, null, 'primary', 'SUBMIT', true, 2, 100, 100, null, null, false),
    ('d3000000-0000-4000-8000-000000022102', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002212',
     'FORM', 'CANCEL', 'Back to the list', '/content/220', null, null, null, false, 2, 110, 100, null, null, true),
    ('d3000000-0000-4000-8000-000000022103', 'd0000000-0000-4000-8000-000000000221', 'd1000000-0000-4000-8000-000000002213',
     'REGION', 'ADD_DOCUMENT', 'Add document', '/content/230?P230_EMPLOYEE_ID=&P221_ID.', 'TOP', null, null, null, null,
     10, 100, 'ITEM_IS_NOT_NULL', 'P221_ID', null),
    ('d3000000-0000-4000-8000-000000023001', 'd0000000-0000-4000-8000-000000000230', 'd1000000-0000-4000-8000-000000002301',
     'FORM', 'UPLOAD', 'Upload', null, null, 'primary', 'SUBMIT', true, 3, 100, 100, null, null, false);

-- A new department empties the manager, who most likely works elsewhere.
insert into da.t_events (id, id_page, event_sequence, trigger_element, bind_event_type, triggering_element_type,
                         id_source) values
    ('d4000000-0000-4000-8000-000000022101', 'd0000000-0000-4000-8000-000000000221', 10, 'P221_DEPARTMENT', 'change',
     'ITEM', 100);
insert into da.t_actions (id, id_event, id_page, sequence, code, init_on_load) values
    ('d5000000-0000-4000-8000-000000022101', 'd4000000-0000-4000-8000-000000022101',
     'd0000000-0000-4000-8000-000000000221', 10,
     'var manager = document.getElementById(''P221_MANAGER''); if (manager) { manager.value = ''''; }', false);

-- Sign-in: a salted hash check in the data source, then the user's name and role into
-- the new session.
insert into app.t_authentications (id, id_page, auth_seq, auth_name, auth_code, auth_code_type, post_login_func,
                                   output_params, id_source, auth_type, error_message, named_binds) values
    ('d9000000-0000-4000-8000-000000020101', 'd0000000-0000-4000-8000-000000000201', 10, 'Staff accounts',
     'exists(select 1 from staff_users u where u.login = :P201_USERNAME and u.pass_hash = crypt(:P201_PASSWORD, u.pass_hash))',
     'SQL', 'select u.full_name, u.role from staff_users u where u.login = :APP_USER', '{DEMO_FULL_NAME,DEMO_ROLE}',
     100, 'CUSTOM', 'Wrong user name or password', true);

-- Validations of the employee form (the required items are checked before these).
insert into page.t_page_validations (id, id_page, request_name, validation_sequence, validation_type, validation_first,
                                     validation_second, error_message, associated_column, id_source, named_binds) values
    ('d7000000-0000-4000-8000-000000022101', 'd0000000-0000-4000-8000-000000000221', 'SAVE', 10, 'REGULAR_EXPRESSION',
     'P221_EMAIL', '^[^@ ]+@[^@ ]+\.[A-Za-z]{2,}$', 'E-mail address #P221_EMAIL# is not valid', 'P221_EMAIL', 100, null),
    ('d7000000-0000-4000-8000-000000022102', 'd0000000-0000-4000-8000-000000000221', 'SAVE', 20, 'REGULAR_EXPRESSION',
     'P221_PHONE', '^([+]?[0-9 ()/-]{6,30})?$', 'A phone number holds digits, blanks, brackets and dashes',
     'P221_PHONE', 100, null),
    ('d7000000-0000-4000-8000-000000022103', 'd0000000-0000-4000-8000-000000000221', 'SAVE', 30, 'REGULAR_EXPRESSION',
     'P221_SALARY', '^([0-9]{1,8}([.][0-9]{1,2})?)?$', 'The salary is a plain amount such as 52000.50',
     'P221_SALARY', 100, null),
    ('d7000000-0000-4000-8000-000000022104', 'd0000000-0000-4000-8000-000000000221', 'SAVE', 40, 'NOT_EXISTS',
     'select 1 from employees e where lower(e.email) = lower(:P221_EMAIL) and e.id is distinct from nullif(:P221_ID, '''')::integer',
     null, 'Another employee already uses #P221_EMAIL#', 'P221_EMAIL', 100, true),
    ('d7000000-0000-4000-8000-000000023001', 'd0000000-0000-4000-8000-000000000230', 'UPLOAD', 10, 'EXISTS',
     'select 1 from employees e where e.id = nullif(:P230_EMPLOYEE_ID, '''')::integer',
     null, 'The employee no longer exists', 'P230_FILE', 100, true);

-- Processes. Page 221 loads the employee when shown and writes it back on SAVE; page
-- 230 keeps the uploaded files.
insert into page.t_page_processes (id, id_page, process_point, request_name, process_name, process_code,
                                   output_parameters, accept_modal, success_message, condition_type, condition_first,
                                   process_seq, id_source, named_binds, source_type) values
    ('d6000000-0000-4000-8000-000000022101', 'd0000000-0000-4000-8000-000000000221', 'SHOW', null, 'Load employee',
     'select e.first_name, e.last_name, e.email, e.phone, e.department_id, e.manager_id, e.job_title,
             to_char(e.hire_date, ''YYYY-MM-DD''), e.salary
        from employees e where e.id = nullif(:P221_ID, '''')::integer',
     '{P221_FIRST_NAME,P221_LAST_NAME,P221_EMAIL,P221_PHONE,P221_DEPARTMENT,P221_MANAGER,P221_JOB_TITLE,P221_HIRE_DATE,P221_SALARY}',
     false, null, 'ITEM_IS_NOT_NULL', 'P221_ID', 10, 100, true, 'SQL'),
    ('d6000000-0000-4000-8000-000000022102', 'd0000000-0000-4000-8000-000000000221', 'PROCESS', 'SAVE', 'Save employee',
     'with changed as (
          update employees e
             set first_name = :P221_FIRST_NAME, last_name = :P221_LAST_NAME, email = :P221_EMAIL,
                 phone = nullif(:P221_PHONE, ''''), department_id = nullif(:P221_DEPARTMENT, '''')::integer,
                 manager_id = nullif(:P221_MANAGER, '''')::integer, job_title = nullif(:P221_JOB_TITLE, ''''),
                 hire_date = coalesce(nullif(:P221_HIRE_DATE, '''')::date, e.hire_date),
                 salary = case when :DEMO_ROLE = ''admin'' then nullif(:P221_SALARY, '''')::numeric else e.salary end,
                 updated_by = :APP_USER, updated_on = now()
           where e.id = nullif(:P221_ID, '''')::integer
          returning e.id
      ), added as (
          insert into employees (first_name, last_name, email, phone, department_id, manager_id, job_title, hire_date,
                                 salary, updated_by, updated_on)
          select :P221_FIRST_NAME, :P221_LAST_NAME, :P221_EMAIL, nullif(:P221_PHONE, ''''),
                 nullif(:P221_DEPARTMENT, '''')::integer, nullif(:P221_MANAGER, '''')::integer,
                 nullif(:P221_JOB_TITLE, ''''), coalesce(nullif(:P221_HIRE_DATE, '''')::date, current_date),
                 case when :DEMO_ROLE = ''admin'' then nullif(:P221_SALARY, '''')::numeric end, :APP_USER, now()
           where nullif(:P221_ID, '''') is null
          returning id
      )
      select id from changed union all select id from added',
     '{P221_ID}', false, 'Employee saved', null, null, 10, 100, true, 'SQL'),
    ('d6000000-0000-4000-8000-000000023001', 'd0000000-0000-4000-8000-000000000230', 'PROCESS', 'UPLOAD', 'Keep documents',
     'insert into employee_documents (employee_id, file_name, mime_type, content, uploaded_by)
      select nullif(:P230_EMPLOYEE_ID, '''')::integer, f.file_name, coalesce(nullif(f.file_mime, ''''), ''application/octet-stream''),
             f.file_content, :APP_USER
        from pg_temp.kvel_files f
       where f.name = any(string_to_array(:P230_FILE, '':''))',
     null, true, 'Document stored', 'ITEM_IS_NOT_NULL', 'P230_FILE', 10, 100, true, 'SQL');

-- Downloads: a document of the employee shown on 221. The employee's id comes from the
-- session (the page was shown for it), so a document id of another employee finds nothing.
insert into page.t_page_downloads (id, id_page, request_name, source, source_input, file_name_column,
                                   file_content_column, mime_type_column, content_disposition, id_source,
                                   named_binds) values
    ('d9000000-0000-4000-8000-000000022101', 'd0000000-0000-4000-8000-000000000221', 'DOCUMENT',
     'select file_name, mime_type, content from employee_documents
       where id = nullif(:P221_DOC, '''')::integer and employee_id = nullif(:P221_ID, '''')::integer',
     null, 'file_name', 'content', 'mime_type', 'attachment', 100, true);

-- Branches: the searches of 220 show the list again, a saved employee goes back to it.
insert into page.t_page_branches (id, id_page, branch_point, request_name, branch_seq, branch_type, branch_action,
                                  id_source) values
    ('d8000000-0000-4000-8000-000000022001', 'd0000000-0000-4000-8000-000000000220', 'PROCESS', 'SEARCH', 10,
     'REDIRECT_URL', '/content/220', 100),
    ('d8000000-0000-4000-8000-000000022101', 'd0000000-0000-4000-8000-000000000221', 'PROCESS', 'SAVE', 10,
     'REDIRECT_URL', '/content/220', 100);
