-- Sign-in schemes of login pages. The rows name a scheme of auth_config.json through
-- app.t_auth_list; a custom row carries its own check.

create table app.t_auth_list (
    id        integer primary key,
    auth_name text not null
);

create table app.t_authentications (
    id                     uuid primary key default gen_random_uuid(),
    id_page                uuid not null references page.t_pages (id) on delete cascade,
    auth_seq               integer,
    auth_name              text,
    auth_code              text,
    auth_code_input        text[],
    auth_code_type         text,
    post_login_func        text,
    input_params           text[],
    output_params          text[],
    id_source              integer,
    auth_type              text,
    ldap_user_item         uuid references item.t_page_items (id) on delete set null,
    ldap_pass_item         uuid references item.t_page_items (id) on delete set null,
    id_list                integer references app.t_auth_list (id),
    error_message          text,
    condition_type         text,
    condition_first        text,
    condition_first_input  text[],
    condition_second       text,
    condition_second_input text[],
    named_binds            boolean
);

create index on app.t_authentications (id_page, auth_seq);
