-- Processes (page, application-wide and REST calls) and branches.
--
-- The server reads processes only through the three get_* functions below; the tables
-- behind them are this repository's own. A process applies to a request when its
-- request_name is NULL or equals the request name; with no request name only the
-- processes without one apply.

create table if not exists page.t_page_processes (
    id                     uuid primary key default gen_random_uuid(),
    id_page                uuid not null references page.t_pages (id) on delete cascade,
    process_point          text not null,   -- SHOW, PROCESS or AJAX
    request_name           text,
    process_name           text,
    process_code           text,
    input_parameters       text[],
    output_parameters      text[],
    accept_modal           boolean,
    success_message        text,
    error_message          text,            -- replaces a database server error of the process
    condition_type         text,
    condition_first        text,
    condition_first_input  text[],
    condition_second       text,
    condition_second_input text[],
    commit_tx              boolean,
    process_seq            integer,
    id_source              integer,
    id_auth                bigint,
    modal_return_params    text[],
    named_binds            boolean,
    no_data_error          boolean,
    source_type            text             -- handed to the executor: TSQL_PROC calls a procedure on SQL Server
);
create index if not exists t_page_processes_page on page.t_page_processes (id_page, process_point);

create table if not exists app.t_app_processes (
    id                     uuid primary key default gen_random_uuid(),
    process_point          text not null,
    request_name           text,
    process_name           text,
    process_code           text,
    input_parameters       text[],
    output_parameters      text[],
    error_message          text,
    condition_type         text,
    condition_first        text,
    condition_first_input  text[],
    condition_second       text,
    condition_second_input text[],
    commit_tx              boolean,
    process_seq            integer,
    id_source              integer,
    id_auth                bigint,
    named_binds            boolean
);

-- Calls of outside REST services. The JSON lists hold entries {"key","type","value"}.
create table if not exists page.t_rest_calls (
    id                     uuid primary key default gen_random_uuid(),
    id_page                uuid not null references page.t_pages (id) on delete cascade,
    process_point          text not null,
    request_name           text,
    id_source              integer,
    rest_name              text,
    rest_seq               integer,
    url_address            text,            -- may hold &NAME. references
    http_method            text,
    http_headers           jsonb,
    query_params           jsonb,
    payload_type           text,            -- SQL, STATIC, FORM_ENCODED; anything else: no body
    payload_params         jsonb,
    payload_source         text,
    payload_source_input   text[],
    resp_type              text,            -- SQL, VALUES; anything else: the answer is not read
    resp_params            jsonb,
    resp_source            text,
    resp_source_input      jsonb,           -- types BODY, ITEM, JMES, STATIC
    resp_output            text[],
    success_message        text,
    error_message          text,
    accept_modal           boolean,
    commit_tx              boolean,
    condition_type         text,
    condition_first        text,
    condition_first_input  text[],
    condition_second       text,
    condition_second_input text[],
    id_auth                bigint,
    modal_return_params    text[]
);
create index if not exists t_rest_calls_page on page.t_rest_calls (id_page, process_point);

create or replace function page.get_processings(p_id_page uuid, p_point text, p_request text)
returns table (id text, process_name text, process_code text, input_parameters text[], output_parameters text[],
               accept_modal boolean, success_message text, error_message text, condition_type text,
               condition_first text, condition_first_input text[], condition_second text,
               condition_second_input text[], commit_tx boolean, process_seq integer, id_source integer,
               id_auth bigint, modal_return_params text[], named_binds boolean, no_data_error boolean,
               source_type text)
language sql stable as $$
    select p.id::text, p.process_name, p.process_code, p.input_parameters, p.output_parameters, p.accept_modal,
           p.success_message, p.error_message, p.condition_type, p.condition_first, p.condition_first_input,
           p.condition_second, p.condition_second_input, p.commit_tx, p.process_seq, p.id_source, p.id_auth,
           p.modal_return_params, p.named_binds, p.no_data_error, p.source_type
      from page.t_page_processes p
     where p.id_page = p_id_page
       and p.process_point = p_point
       and (p.request_name is null or p.request_name = p_request)
     order by p.process_seq
$$;

create or replace function app.get_processings(p_point text, p_request text)
returns table (id text, process_name text, process_code text, input_parameters text[], output_parameters text[],
               error_message text, condition_type text, condition_first text, condition_first_input text[],
               condition_second text, condition_second_input text[], commit_tx boolean, process_seq integer,
               id_source integer, id_auth bigint, named_binds boolean)
language sql stable as $$
    select p.id::text, p.process_name, p.process_code, p.input_parameters, p.output_parameters, p.error_message,
           p.condition_type, p.condition_first, p.condition_first_input, p.condition_second,
           p.condition_second_input, p.commit_tx, p.process_seq, p.id_source, p.id_auth, p.named_binds
      from app.t_app_processes p
     where p.process_point = p_point
       and (p.request_name is null or p.request_name = p_request)
     order by p.process_seq
$$;

create or replace function page.get_rest_calls(p_id_page uuid, p_point text, p_request text)
returns table (id text, id_source integer, rest_name text, rest_seq integer, url_address text, http_method text,
               http_headers text, query_params text, payload_type text, payload_params text, payload_source text,
               payload_source_input text[], resp_type text, resp_params text, resp_source text,
               resp_source_input text, resp_output text[], success_message text, error_message text,
               accept_modal boolean, commit_tx boolean, condition_type text, condition_first text,
               condition_first_input text[], condition_second text, condition_second_input text[],
               id_auth bigint, modal_return_params text[])
language sql stable as $$
    select r.id::text, r.id_source, r.rest_name, r.rest_seq, r.url_address, r.http_method, r.http_headers::text,
           r.query_params::text, r.payload_type, r.payload_params::text, r.payload_source, r.payload_source_input,
           r.resp_type, r.resp_params::text, r.resp_source, r.resp_source_input::text, r.resp_output,
           r.success_message, r.error_message, r.accept_modal, r.commit_tx, r.condition_type, r.condition_first,
           r.condition_first_input, r.condition_second, r.condition_second_input, r.id_auth, r.modal_return_params
      from page.t_rest_calls r
     where r.id_page = p_id_page
       and r.process_point = p_point
       and (r.request_name is null or r.request_name = p_request)
     order by r.rest_seq
$$;

-- Where the browser goes next: before a page is shown (SHOW) or after a submission
-- (PROCESS). The applicable branch with the lowest branch_seq wins.
create table if not exists page.t_page_branches (
    id                     uuid primary key default gen_random_uuid(),
    id_page                uuid not null references page.t_pages (id) on delete cascade,
    branch_point           text not null,   -- SHOW or PROCESS
    request_name           text,            -- NULL: any request
    branch_seq             integer,
    branch_type            text,            -- PAGE_BY_ITEM, REDIRECT_URL, FUNCTION_RETURNING_URL
    branch_action          text,            -- an item name, a URL or a query, by type
    action_input           text[],
    condition_type         text,
    condition_first        text,
    condition_first_input  text[],
    condition_second       text,
    condition_second_input text[],
    id_source              integer,
    id_auth                bigint,
    named_binds            boolean
);
create index if not exists t_page_branches_page on page.t_page_branches (id_page, branch_point);
